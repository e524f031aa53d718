file >udd>Proj>*.txt; new_path out/t; file >udd>Proj>**.pl1; new_path out/p;
directory >udd>?roj; new_path out/d; subtree >udd>**; new_path out/s; subtree >a>***; new_path x;
file >udd>x.**.y*; new_path out/q; file >udd>Proj>me.mbx   ; new_path out/m;
