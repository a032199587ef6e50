// The print system's side of printing (print_p.h): the printers, and jobs
// that draw their pages through the toolkit's printer, to a print queue or
// a PDF file; built as libvplatform_print.so, loaded on first use.
#include "platform/draw/print_p.h"
#include "platform/draw/qtdraw_p.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>

namespace plat {
namespace {

// The id is the print system's queue name; the shown name is the queue's description, or the id
// again when the description is empty.
PrinterInfo InfoOf(const QPrinterInfo& p)
{
    PrinterInfo info;
    info.id = p.printerName().toStdString();
    info.name = p.description().isEmpty() ? info.id : p.description().toStdString();
    info.isDefault = p.isDefault();
    return info;
}

// A custom size in points wins only when both sides are positive. Otherwise the paper name is
// matched against the table regardless of case, so "letter" gives Letter, and an unknown or empty
// name falls back to A4.
QPageSize PaperOf(const PageSetup& setup)
{
    if (setup.customPaper.width > 0 && setup.customPaper.height > 0)
        return QPageSize(QSizeF(setup.customPaper.width, setup.customPaper.height), QPageSize::Point,
                         QStringLiteral("Custom"), QPageSize::ExactMatch);
    struct Named {
        const char* name;
        QPageSize::PageSizeId id;
    };
    static const Named kPapers[] = {
        {"A4", QPageSize::A4},         {"Letter", QPageSize::Letter}, {"Legal", QPageSize::Legal},
        {"A3", QPageSize::A3},         {"A5", QPageSize::A5},         {"B5", QPageSize::B5},
        {"Executive", QPageSize::Executive}, {"Tabloid", QPageSize::Tabloid},
    };
    QString wanted = QString::fromStdString(setup.paper);
    for (const Named& n : kPapers)
        if (wanted.compare(QLatin1String(n.name), Qt::CaseInsensitive) == 0)
            return QPageSize(n.id);
    return QPageSize(QPageSize::A4);
}

// One job owns one printer and one painter. Setup runs once before any page. The first BeginPage
// opens the painter, and later ones ask for a new sheet. Once a step fails, ok stays false and no
// further page is started.
struct QtJob final : PrintJob::Impl {
    QPrinter printer{QPrinter::HighResolution};
    QPainter painter;
    std::unique_ptr<DrawContext> page;
    bool begun = false;
    bool finished = false;
    bool ok = true;
    int pages = 0;
    int copies = 1;
    Rect paper;
    // Kept in page coordinates, whose y grows upward from the paper's bottom edge.
    Rect printable;

    void Setup(const PageSetup& setup, std::string_view title)
    {
        QPageLayout layout(PaperOf(setup),
                           setup.orientation == Orientation::Landscape ? QPageLayout::Landscape
                                                                       : QPageLayout::Portrait,
                           QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        printer.setPageLayout(layout);
        // The whole paper is addressable; page coordinates are points.
        printer.setFullPage(true);
        // At 72 dpi one device unit is one point. BeginPage still scales by the resolution the
        // printer actually kept.
        printer.setResolution(72);
        printer.setDocName(QString::fromUtf8(title.data(), qsizetype(title.size())));
        // A request for zero or fewer copies prints one.
        copies = std::max(1, setup.copies);
        printer.setCopyCount(copies);
        // The range is set only when it is well formed. For example, fromPage 3 with toPage 2, or
        // fromPage 0, leaves every page printed.
        if (setup.fromPage > 0 && setup.toPage >= setup.fromPage) {
            printer.setPrintRange(QPrinter::PageRange);
            printer.setFromTo(setup.fromPage, setup.toPage);
        }
        QRectF p = printer.paperRect(QPrinter::Point);
        paper = Rect{0, 0, p.width(), p.height()};
        // The printer cannot mark the paper closer to its edges than its
        // minimum margins, whatever the page setup asks for.
        QMarginsF least = printer.pageLayout().minimumMargins();
        double left = std::max(setup.marginLeft, least.left());
        double right = std::max(setup.marginRight, least.right());
        double top = std::max(setup.marginTop, least.top());
        double bottom = std::max(setup.marginBottom, least.bottom());
        // The origin is (left, bottom) because y grows upward. For Letter (612 x 792) with
        // 36-point margins above an 18-point minimum, the result is {36, 36, 540, 720}. Margins
        // wider than the paper leave a zero size rather than a negative one.
        printable = Rect{left, bottom, std::max(0.0, paper.width - left - right),
                         std::max(0.0, paper.height - top - bottom)};
    }

    Rect PaperRect() const override { return paper; }
    Rect PrintableRect() const override { return printable; }
    int Copies() const override { return copies; }
    int PageCount() const override { return pages; }
    bool Finished() const override { return finished; }

    DrawContext* BeginPage() override
    {
        if (finished || !ok)
            return nullptr;
        // Releases the previous page's context, so at most one context draws with the painter at a
        // time.
        EndPage();
        if (!begun) {
            // Opening the painter starts the output. If the file or queue cannot be opened, the
            // job fails here.
            if (!painter.begin(&printer)) {
                ok = false;
                return nullptr;
            }
            begun = true;
        } else if (!printer.newPage()) {
            ok = false;
            return nullptr;
        }
        ++pages;
        // Device units are points at 72 dpi; scale in case the print system
        // insisted on another resolution.
        double s = printer.resolution() / 72.0;
        auto ctx = std::make_unique<ContextImpl>();
        // The transform flips y so that y = 0 is the paper's bottom. At s = 2 on Letter, user y 0
        // maps to device 1584 and y 792 maps to device 0.
        ctx->Init(&painter, QTransform(s, 0, 0, -s, 0, paper.height * s), true, Size{paper.width, paper.height});
        page = NewPage(std::move(ctx));
        return page.get();
    }

    bool EndPage() override
    {
        // Returns false when no page is open, which makes a repeated EndPage harmless.
        if (!page)
            return false;
        page.reset();
        return true;
    }

    bool Finish() override
    {
        // Finish can be called again: it returns the first result without ending the painter a
        // second time.
        if (finished)
            return ok;
        EndPage();
        // A job that never began a page never opened the painter, so there is nothing to end.
        if (begun && !painter.end())
            ok = false;
        finished = true;
        return ok;
    }
};

std::vector<PrinterInfo> ListQtPrinters()
{
    std::vector<PrinterInfo> out;
    for (const QPrinterInfo& p : QPrinterInfo::availablePrinters())
        out.push_back(InfoOf(p));
    return out;
}

PrinterInfo DefaultQtPrinter()
{
    QPrinterInfo p = QPrinterInfo::defaultPrinter();
    // With no default printer, an empty PrinterInfo is returned.
    return p.isNull() ? PrinterInfo{} : InfoOf(p);
}

// Returns null for an empty path. The caller owns the returned job. Setup runs after the output is
// chosen, so its paper and margin queries concern the PDF output.
PrintJob::Impl* PdfJob(const std::string& path, const PageSetup& setup, std::string_view title)
{
    if (path.empty())
        return nullptr;
    auto job = std::make_unique<QtJob>();
    job->printer.setOutputFormat(QPrinter::PdfFormat);
    job->printer.setOutputFileName(QString::fromStdString(path));
    job->Setup(setup, title);
    return job.release();
}

PrintJob::Impl* PrinterJob(const std::string& printerId, const PageSetup& setup, std::string_view title)
{
    QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(printerId));
    // Returns null when the id is empty or the print system does not know the printer.
    if (printerId.empty() || info.isNull())
        return nullptr;
    auto job = std::make_unique<QtJob>();
    job->printer.setOutputFormat(QPrinter::NativeFormat);
    job->printer.setPrinterName(info.printerName());
    job->Setup(setup, title);
    return job.release();
}

} // namespace
} // namespace plat

// Looked up by name once the library is loaded. Every call returns the same static table of the
// backend's five functions.
extern "C" const plat::PrintBackend* PlatPrintBackend()
{
    static const plat::PrintBackend backend{plat::ListQtPrinters, plat::DefaultQtPrinter, plat::PdfJob,
                                            plat::PrinterJob, plat::RunQtPrintDialog};
    return &backend;
}
