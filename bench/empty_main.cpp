// Baseline: the cost of starting and ending a C++ program that does nothing,
// with the C++ runtime loaded as in every program that uses the library.
int main() { return 0; }
