#include <cstdlib>

#include "shell/shell.hpp"

namespace tavrelo::shell {

void bound_page_heap_growth() {
    // After a full collection that left H bytes alive, the script engine lets
    // its heap grow to (1 + M·e^(−2·H/RAM))·H before the next collection
    // (M is heapGrowthMaxIncrease). Its own M of 3, on a machine of 16 GB or
    // more, makes that 4·H: the page's young objects pile up to three times
    // what it keeps alive before the first young collection, and a scroll
    // through the whole track table, each page of rows garbage a screen
    // later, left the web process 100 MB larger for 35 MB of live objects,
    // none of it handed back while the view stayed idle. M = 1 is 2·H, the
    // growth the engine itself gives a heap on a machine of less than 16 GB.
    ::setenv("JSC_heapGrowthMaxIncrease", "1", 0);
}

}  // namespace tavrelo::shell
