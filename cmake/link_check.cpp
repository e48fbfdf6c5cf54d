// The program each library is linked into whole, with only the libraries it
// declares below it (cmake/zarnex.cmake): it links only if every call the
// library makes is answered there. It is built, never run.
int main() { return 0; }
