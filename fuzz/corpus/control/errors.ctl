subtree;
new_path a b;
convert nothing 8bit;
list acl;
file >x
