// The server's main routine arrives with its lifecycle.
int main() { return 0; }
