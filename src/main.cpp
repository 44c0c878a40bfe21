// floppyset: the command-line runner. (Filled in by the front-end work.)
int main() { return 0; }
