/* defaults */ Name_type BSD; Owner bit_count_author; Group author; Access_time now;
Modification_time dtcm; Convert ascii 8bit+9bit; Force_convert 9bit; List link global;
Person Smith root; Project Demo 0; Access acl; Reload flat; Dataend page_boundary;
file >udd>Proj>x; new_path out/x; convert mbx repack; list acl local;
directory >udd>Proj; new_path out/dir; person Jones (process);
subtree >; new_path .; dataend bitcount; reload heirarchical;
