// A process that links the same libraries as the players and exits at once:
// the floor under the players' start-up and exit.
int main() { return 0; }
