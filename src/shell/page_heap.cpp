#include <cstdlib>

#include "shell/shell.hpp"

namespace tavrelo::shell {

void bound_page_heap_growth() {
    // After a full collection that left H bytes alive, the script engine
    // collects its young objects each time M·H more have been made (M is
    // heapGrowthMaxIncrease times e^(−2·H/RAM), nearly the option itself on
    // a page far smaller than the machine's memory), and collects in full
    // once what the young collections kept reaches about 2·M·H − H. The
    // heap's top, and the web process's memory with it, is then about 3·M·H.
    // Its own M of 3 let a scroll through the whole track table, each page
    // of rows garbage a screen later, leave the web process 100–130 MB
    // larger for 33 MB of live objects; M = 1 took the heap to 91–124 MB
    // before its full collection. M = 0.6 tops it near 60 MB: young
    // collections every 20 MB and a full one every third, 2–20 ms of pause
    // each, and no slower frames. Below one half every collection is a full
    // one, for a few megabytes less.
    // Written without a decimal point: the engine reads the value with
    // sscanf in the web process's locale, where a French one would stop
    // "0.6" at the point and read 0, a heap with no room past what is alive.
    ::setenv("JSC_heapGrowthMaxIncrease", "6e-1", 0);
}

}  // namespace tavrelo::shell
