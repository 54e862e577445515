/* Takes Metal's place in the load tests: a library without any of the
   symbols the renderer binds. */
int metalLackingEverything = 1;
