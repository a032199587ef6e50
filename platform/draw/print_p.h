// The print system's side of printing, in a library of its own
// (libvplatform_print.so, over the toolkit's print support, which brings
// the print system's libraries): loaded by the first use of the printer
// list, a print job to a printer or a PDF file, or the print dialog, not at
// every start of a program that may never print. print.cpp holds the public
// entry points and loads it; printqt.cpp and printdialog.cpp are the
// library.
#pragma once

#include "platform/draw/print.h"
#include "platform/draw/printdialog.h"

namespace plat {

// A job's pages as the library makes them.
struct PrintJob::Impl {
    virtual ~Impl() = default;
    virtual Rect PaperRect() const = 0;
    virtual Rect PrintableRect() const = 0;
    virtual int Copies() const = 0;
    virtual int PageCount() const = 0;
    virtual DrawContext* BeginPage() = 0;
    virtual bool EndPage() = 0;
    virtual bool Finish() = 0;
    virtual bool Finished() const = 0;

protected:
    static std::unique_ptr<DrawContext> NewPage(std::unique_ptr<ContextImpl> impl)
    {
        return PageContext(std::move(impl));
    }
};

// The library's entry points. A job is null where it cannot be made (an
// unknown printer, no file name).
struct PrintBackend {
    std::vector<PrinterInfo> (*listPrinters)();
    PrinterInfo (*defaultPrinter)();
    PrintJob::Impl* (*pdfJob)(const std::string& path, const PageSetup& setup, std::string_view title);
    PrintJob::Impl* (*printerJob)(const std::string& printerId, const PageSetup& setup, std::string_view title);
    bool (*runDialog)(PrintDialogSettings& settings, WindowRef parent);
};

// The library's one exported symbol.
#define PLAT_PRINT_BACKEND_SYMBOL "PlatPrintBackend"
extern "C" const PrintBackend* PlatPrintBackend();

// printdialog.cpp, in the library.
bool RunQtPrintDialog(PrintDialogSettings& settings, WindowRef parent);

} // namespace plat
