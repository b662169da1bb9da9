#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "record/Report.h"
#include "core/display/ReportPages.h"
#include "forms/Controls.h"
#include "forms/Form.h"
#include "gui/ReportWindow.layout.h"

// One read of a file for the report: the record the command line writes with every group
// (`--all --entropy`), and its pages.
struct ReportReading {
    std::string path;  // as the main window analysed it
    record::FileReport report;
    std::vector<core::ReportPage> pages;
    double milliseconds = 0;  // the read and the pages
};

// Reads `path` (8-bit, as the File box holds it) the way the command line does, naming the
// code at the entry point from `signsPath` when that file is there. Never throws: what goes
// wrong is the record's error.
ReportReading ReadReport(const std::string& path, const std::string& signsPath);

// Everything the engine knows of the file analysed last, in pages: the record read on a worker
// thread (the command line's reader takes no message pump, and the windows must answer while
// it reads a large file), its pages filled into the controls a piece at a time.
class ReportWindow : public forms::Form {
public:
    ReportWindow();
    ~ReportWindow() override;

#define X(Kind, Name, ...) Kind Name{*this, __VA_ARGS__};
    REPORT_WINDOW_CONTROLS(X)
#undef X

    // The analysis begun last is of `path`: read now when the window is shown, else once it is.
    void Follow(const std::string& path);
    // Shows the window (not modally), reading the file followed if it was not read yet.
    void ShowReport();

    // What it shows, and whether a read or the filling of a page is still under way.
    const ReportReading* Shown() const { return shown_.get(); }
    bool Busy() const { return reading_ || !jobs_.empty(); }
    const core::ReportPage* Page() const;
    // The texts "Copy", "Copy Text" and "Copy JSON" put on the clipboard.
    std::string SelectedText() const;
    std::string WholeText() const;
    std::string WholeJson() const;

protected:
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;
    void FormCreate() override;

private:
    struct Mailbox;
    struct FillJob {
        HTREEITEM parent;
        const std::vector<core::ReportNode>* nodes;
        std::size_t next;
        bool openParent;  // the parent is shown open once its first children are in
    };

    void StartReading(const std::string& path);
    void TakeReading();
    void Display(std::shared_ptr<const ReportReading> reading);
    void ShowPage();
    void QueueChildren(HTREEITEM item, const core::ReportNode* node);
    void FillSome();
    void SortTable(int column);
    void Arrange();
    void CopySelection();  // Ctrl+C
    void Copy(const std::string& text);

    std::shared_ptr<Mailbox> mailbox_;
    std::string followed_;
    bool stale_ = false;                  // the file followed is not the one shown
    bool reading_ = false;                // a worker is reading
    std::optional<std::string> pending_;  // to read once the worker is done
    std::uint32_t generation_ = 0;
    std::shared_ptr<const ReportReading> shown_;
    std::vector<FillJob> jobs_;
    std::set<const core::ReportNode*> queued_;  // whose children are in or on their way
    bool fillPosted_ = false;
    bool firstFill_ = false;          // the page is being filled: show its top once it is
    std::vector<std::size_t> order_;  // the table's rows as shown
    int sortColumn_ = -1;
    bool descending_ = false;
};

extern ReportWindow* TheReportWindow;
