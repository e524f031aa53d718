// Placeholder until the loader driver lands.
int main() { return 4; }
