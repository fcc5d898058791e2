// Returns at once: linked to the program's shared libraries, its start-up
// is the cost of loading them and nothing more.
int main() { return 0; }
