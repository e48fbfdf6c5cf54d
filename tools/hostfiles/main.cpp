// hostfiles: the stand-in for the host program's record files.
int main() { return 0; }
