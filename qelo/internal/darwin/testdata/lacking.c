/* Takes a system framework's place in the load tests: it has the first three
   run-loop functions of CoreFoundation and nothing else. */
void* CFRunLoopGetMain(void) { return 0; }
void* CFRunLoopSourceCreate(void* allocator, long order, void* context) { return 0; }
void CFRunLoopAddSource(void* loop, void* source, void* mode) {}
