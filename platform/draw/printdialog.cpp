/*
 * Runs the toolkit's print dialog, seeded from the settings, lets modal responders answer it, and
 * writes the choice back into the settings. A printer id that starts with kPrintToFilePrefix names
 * a PDF file to write instead of a queue. A cancelled dialog returns false and leaves the settings
 * unchanged; a responder changes only the fields its answer gives, while a human's choice replaces
 * printer, copies and page range.
 */
#include "platform/draw/print_p.h"

#include "platform/events/application.h"
#include "platform/events/bridge_qt.h"
#include "platform/events/queue.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace {

bool IsFileId(const std::string& id)
{
    // rfind starting at position 0 can only match at the start, so this tests for the prefix.
    return id.rfind(kPrintToFilePrefix, 0) == 0;
}

// A decimal page number from a responder's answer; 0 when it is none.
int PageNumber(const std::string& text)
{
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // The whole text must parse as a number from 0 to 1000000: "12" gives 12, while "12a", "" and
    // "-3" give 0.
    if (end == text.c_str() || *end != 0 || v < 0 || v > 1000000)
        return 0;
    return static_cast<int>(v);
}

} // namespace

// In the print library; RunPrintDialog (print.cpp) checks the thread.
bool RunQtPrintDialog(PrintDialogSettings& settings, WindowRef parent)
{

    QPrinter printer(QPrinter::HighResolution);
    if (IsFileId(settings.printerId)) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        // The rest of the id after the prefix is the output file's name.
        printer.setOutputFileName(QString::fromStdString(settings.printerId.substr(strlen(kPrintToFilePrefix))));
    } else if (!settings.printerId.empty()) {
        printer.setPrinterName(QString::fromStdString(settings.printerId));
    }
    // A copy count of 0 or less starts the dialog at 1.
    printer.setCopyCount(settings.copies > 0 ? settings.copies : 1);

    QPrintDialog dialog(&printer, bridge::WidgetOfWindow(parent));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog.setMinMax(1, 9999);
    // The range is preset only when both ends are given and in order; otherwise the dialog keeps
    // its own default.
    if (settings.fromPage > 0 && settings.toPage >= settings.fromPage) {
        dialog.setPrintRange(QAbstractPrintDialog::PageRange);
        dialog.setFromTo(settings.fromPage, settings.toPage);
    }

    ModalRequest req;
    req.kind = kModalPrint;
    req.title = "Print";
    req.text = settings.printerId;
    // Responders are offered the queue ids of the printer list to choose from.
    for (const PrinterInfo& p : ListPrinters())
        req.choices.push_back(p.id);
    req.window = parent;
    req.native = &dialog;

    // The responders are asked once the dialog's own loop runs, as for every
    // modal service; their answer ends the loop the way the buttons do.
    bool answered = false;
    ModalAnswer answer;
    QTimer::singleShot(0, &dialog, [&] {
        if (OfferModal(req, answer)) {
            answered = true;
        } else if (IsTestMode()) {
            std::fprintf(stderr, "plat: print dialog in test mode without a responder: cancelled\n");
            // A choice of 2 is not 1, so it takes the reject branch below, as a cancel would.
            answer.choice = 2;
            answered = true;
        } else {
            return; // a human answers
        }
        if (answer.choice == 1)
            dialog.accept();
        else
            dialog.reject();
    });
    int result = QDialog::Rejected;
    {
        // The window it came from gets the keyboard back when it ends.
        bridge::MODALRETURN back(&dialog);
        // Scoped so that back is destroyed as soon as exec returns, before the settings are
        // touched.
        result = dialog.exec();
    }
    if (result != QDialog::Accepted)
        return false;

    if (answered) {
        if (!answer.text.empty())
            settings.printerId = answer.text;
        // Copies are capped at 9999.
        if (answer.value > 0)
            settings.copies = static_cast<int>(std::min<uint32_t>(answer.value, 9999));
        // A page range is taken only from exactly two items, e.g. {"3", "5"} gives pages 3 to 5;
        // an end that is no number becomes 0.
        if (answer.items.size() == 2) {
            settings.fromPage = PageNumber(answer.items[0]);
            settings.toPage = PageNumber(answer.items[1]);
        }
        return true;
    }

    // What the user chose in the dialog.
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
        settings.printerId = kPrintToFilePrefix + printer.outputFileName().toStdString();
    else
        settings.printerId = printer.printerName().toStdString();
    settings.copies = printer.copyCount();
    if (dialog.printRange() == QAbstractPrintDialog::PageRange) {
        settings.fromPage = dialog.fromPage();
        settings.toPage = dialog.toPage();
    } else {
        // 0, 0 means all pages, as in PageSetup.
        settings.fromPage = settings.toPage = 0;
    }
    return true;
}

} // namespace plat
