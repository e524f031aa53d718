Person Person (process); Project Proj (process); Person Smith root; Project SysDaemon 0;
Person NoSuchPersonAnywhere nosuchuser; Project NoSuchProject 4294967295;
subtree >udd; new_path out; person Jones 1000; project Demo nogroup; owner author;
group bit_count_author; person Person.Proj root; project;
