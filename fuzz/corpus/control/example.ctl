/* The bundled example: restores examples/example.dump into ./example-restored
   (create that directory first). Side files go beside what they describe. */

subtree >udd>Demo;
new_path example-restored;
access acl;                     /* permission bits from the ACL */
convert mbx unpack;             /* one file per message */
list acl local;
list addname local;
list link local;
