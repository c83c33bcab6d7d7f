// Places every block the engine takes from the process heap at the end of its own pages, right
// before a no-access page, so that a read or write past any engine block faults at once.
#pragma once

// Redirects the program's own calls of HeapAlloc, HeapReAlloc and HeapFree (the engine
// allocator's) for the rest of the run; blocks taken before still go back to the heap. True
// when all three calls were found.
bool PlaceHeapBlocksBeforeNoAccessPages();
