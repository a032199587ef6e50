// The program qor: the library's entry prepares the process and calls the
// program's own main function.
#include "program/shell/qor.h"

#include "platform/draw/runtime.h"
#include "platform/events/application.h"
#include "platform/nibs/nib.h"
#include "velmot/core/tarvo.h"

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The first window touches some tens of megabytes of new heap (the
// toolkit's objects, the tables, the screen's cells, its bitmap). Each 4 KB
// page is a fault of its own the first time, and on a virtual machine a
// fault costs tens of microseconds: thousands of them were the largest part
// of the start. The heap grows in steps of 16 MB that the kernel may back
// with huge pages (where transparent huge pages are left to the program's
// advice), and blocks below 16 MB come from it and go back to it, to be
// used again instead of being mapped and faulted in anew. The price is a
// few megabytes more resident memory.
void PrepareHeap()
{
    constexpr int kStep = 16 << 20;
    // One heap for every thread. A thread's first allocation would
    // otherwise make it a heap of its own, faulted in page by page beside
    // this one's huge pages: some hundred page faults before the first
    // window for the font set-up's worker alone, more for the toolkit's
    // threads. The threads beside the main one allocate little once the
    // window stands (the session's reader a few hundred times in a flood
    // of 20 MB, against the main thread's tens of thousands), so they
    // hardly ever wait for each other's allocations.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, kStep);
    mallopt(M_TRIM_THRESHOLD, 2 * kStep);
    mallopt(M_TOP_PAD, kStep);
    // One block makes the heap grow by a step; the advice covers what it
    // grew by, from the first whole huge page on. Placing the block writes
    // the header of the free top behind it before the advice is given, so
    // the huge page there gets small pages: 12 MB on, beyond what the start
    // takes.
    constexpr size_t kBlock = kStep / 4 * 3;
    uintptr_t const huge = uintptr_t{2} << 20;
    uintptr_t const begin = (reinterpret_cast<uintptr_t>(sbrk(0)) + huge - 1) & ~(huge - 1);
    void* volatile block = malloc(kBlock);
    uintptr_t const end = reinterpret_cast<uintptr_t>(sbrk(0));
    if (!block || end <= begin) {
        free(block);
        return;
    }
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    // The block begins where the heap's free top began, on small pages up
    // to the first huge page (half of one on average): the allocations of
    // the start would fill those first, a fault for every 4 KB (some
    // hundreds). The block is cut at the huge page and its head kept, never
    // touched again, so that they begin on the huge pages; what is cut off
    // goes back to the free top. Its chunk's header lies 16 bytes before
    // it, and a chunk of n - 8 bytes asked for takes n (n a multiple of 16):
    // the free top then begins exactly at the huge page.
    static void* head = nullptr;
    uintptr_t const chunk = reinterpret_cast<uintptr_t>(block) - 2 * sizeof(size_t);
    size_t const keep = begin > chunk ? begin - chunk : 0;
    if (keep >= 64 && reinterpret_cast<uintptr_t>(block) + kBlock <= end) {
        head = realloc(block, keep - sizeof(size_t));
        if (head != block) {
            free(head);
            head = nullptr;
        }
        return;
    }
    free(block);
}

} // namespace

int main(int argc, char** argv)
{
    PrepareHeap();
    // Before any thread: where no session bus can be had, the toolkit's
    // first call for it fails at once instead of forking the program.
    plat::HoldOffHopelessSessionBus();
    // The window and menu layouts' places in their files are found while
    // the rest of the start goes on. Its thread is started first: the font
    // set-up's worker begins by loading the toolkit's X11 libraries, and
    // while the loader maps and binds them a new thread cannot be made
    // (its thread storage waits for the loader's lock): started second,
    // the main thread waited out that load (some 0.4 ms) right here. The
    // thread parses the menus the first window builds as well: the main
    // window's menu bar with its menus (APP's window, which its context
    // menu copies) and the Help menu's topics (APP::AddHelpTopics).
    plat::BeginMainNibRead({"IDW_MAINWIN", "IDM_HELPTOPICS"});
    // So are the fonts: the first window shows text.
    plat::BeginFontSetup();
    return VelmotEntryPoint(argc, argv, AppMain);
}
