#include "gui/ReportWindow.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <thread>

#include "core/bytes/ThreadKept.h"
#include "cli/Formats.h"
#include "record/FileAnalysis.h"
#include "record/Text.h"
#include "forms/Application.h"
#include "gui/MainWindow.h"
#include "gui/Paths.h"

ReportWindow* TheReportWindow = nullptr;

namespace {

constexpr UINT kReadingDone = WM_APP + 1;  // a worker left its reading in the mailbox
constexpr UINT kFillMore = WM_APP + 2;     // the page has items left to insert
// Items inserted into the tree between two looks at the queue: some milliseconds' work.
constexpr std::size_t kFillChunk = 200;

// A line and those below it, indented by two spaces a level.
void AppendNode(std::string& text, const core::ReportNode& node, int depth) {
    text += std::string(static_cast<std::size_t>(depth) * 2, ' ') + node.text + "\n";
    for (const auto& child : node.children) AppendNode(text, child, depth + 1);
}

}  // namespace

ReportReading ReadReport(const std::string& path, const std::string& signsPath) {
    const auto start = std::chrono::steady_clock::now();
    ReportReading reading;
    reading.path = path;
    try {
        const auto name = WidePath(path);
        record::SignatureSet signs;
        // Without a readable signature file there is no Information line, as on the command line.
        if (FileExists(signsPath)) {
            try {
                signs = record::SignatureSet::Read(record::PathFromText(forms::Utf8Text(WidePath(signsPath))));
            } catch (const std::exception&) {
            }
        }
        record::LayoutOptions layout;
        layout.entropy = true;
        layout.details = core::DetailGroups::All();
        layout.hashes = true;
        layout.signature = true;
        reading.report = record::AnalyzePath(name, signs, false, {}, layout);
        const auto& report = reading.report;
        core::ReportSource source{report.file, &report.analysis};
        if (report.layout.entropy) source.entropy = &*report.layout.entropy;
        if (report.hashes) source.hashes = &*report.hashes;
        source.signatureChecked = report.layout.signatureChecked;
        if (report.layout.signature) source.signature = &*report.layout.signature;
        source.signatures = &report.layout.signatures;
        reading.pages = core::ReportPages(source);
    } catch (const std::exception& e) {
        reading.report = {};
        reading.report.file = path;
        reading.report.analysis.error = e.what();
        reading.pages = core::ReportPages({path, &reading.report.analysis});
    }
    reading.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return reading;
}

// Where a worker leaves its reading for the window; shared, so that a worker still reading
// when the window is gone finds it.
struct ReportWindow::Mailbox {
    std::mutex lock;
    std::unique_ptr<ReportReading> reading;
    std::uint32_t generation = 0;
};

ReportWindow::ReportWindow()
    : Form("TReportForm", " Report", kReportWindowWidth, kReportWindowHeight, forms::BorderStyle::Sizeable),
      mailbox_(std::make_shared<Mailbox>()) {
    closeButton.OnClick = [this] { Close(); };
    copyItemButton.OnClick = [this] { Copy(SelectedText()); };
    copyTextButton.OnClick = [this] { Copy(WholeText()); };
    copyJsonButton.OnClick = [this] { Copy(WholeJson()); };
    AddShortcut(FCONTROL, 'C', [this] { CopySelection(); });
    pageTabs.OnChange = [this] { ShowPage(); };
    pageTree.OnExpanding = [this](HTREEITEM item, LPARAM value) {
        QueueChildren(item, reinterpret_cast<const core::ReportNode*>(value));
    };
    pageTable.CellText = [this](int row, int column) -> std::string {
        const auto* page = Page();
        if (!page || !page->table || row < 0 || static_cast<std::size_t>(row) >= order_.size()) return {};
        const auto& cells = page->table->rows[order_[static_cast<std::size_t>(row)]];
        return column >= 0 && static_cast<std::size_t>(column) < cells.size() ? cells[static_cast<std::size_t>(column)]
                                                                              : std::string();
    };
    pageTable.OnColumnClick = [this](int column) { SortTable(column); };
}

ReportWindow::~ReportWindow() = default;

void ReportWindow::FormCreate() {
    fileField.SetText("No file analysed yet");
    // The pages lie above the tabs' frame.
    for (const HWND page : {captionField.Handle(), pageTree.Handle(), pageTable.Handle()})
        SetWindowPos(page, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ShowWindow(captionField.Handle(), SW_HIDE);
    ShowWindow(pageTable.Handle(), SW_HIDE);
    Arrange();
}

LRESULT ReportWindow::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case kReadingDone: TakeReading(); return 0;
    case kFillMore: FillSome(); return 0;
    case WM_SIZE: Arrange(); return 0;
    case WM_GETMINMAXINFO: {
        RECT frame{0, 0, kReportWindowMinWidth, kReportWindowMinHeight};
        AdjustWindowRectEx(&frame, GetWindowLongA(Handle(), GWL_STYLE), FALSE, GetWindowLongA(Handle(), GWL_EXSTYLE));
        auto& limits = *reinterpret_cast<MINMAXINFO*>(lp);
        limits.ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
        return 0;
    }
    }
    return Form::HandleMessage(msg, wp, lp);
}

void ReportWindow::Arrange() {
    if (!Handle()) return;
    RECT client;
    GetClientRect(Handle(), &client);
    const int width = std::max<int>(client.right, kReportWindowMinWidth);
    const int height = std::max<int>(client.bottom, kReportWindowMinHeight);
    constexpr int kButtonHeight = 25;
    const int buttonTop = height - kReportMargin - kButtonHeight;
    const int inner = width - 2 * kReportMargin;
    fileField.Place(kReportMargin, kReportMargin, inner, 20);
    const int tabsTop = kReportMargin + 20 + 6;
    pageTabs.Place(kReportMargin, tabsTop, inner, buttonTop - kReportButtonGap - tabsTop);
    const RECT area = pageTabs.PageArea();
    const int areaWidth = area.right - area.left;
    captionField.Place(area.left, area.top, areaWidth, 20);
    pageTree.Place(area.left, area.top, areaWidth, area.bottom - area.top);
    pageTable.Place(area.left, area.top + 24, areaWidth, area.bottom - area.top - 24);
    int left = kReportMargin;
    for (auto* button : {&copyItemButton, &copyTextButton, &copyJsonButton}) {
        button->Place(left, buttonTop, 75, kButtonHeight);
        left += 75 + kReportButtonGap;
    }
    closeButton.Place(width - kReportMargin - 75, buttonTop, 75, kButtonHeight);
}

void ReportWindow::Follow(const std::string& path) {
    followed_ = path;
    stale_ = true;
    if (IsWindowVisible(Handle())) StartReading(path);
}

void ReportWindow::ShowReport() {
    Show();
    if (stale_ && !reading_) StartReading(followed_);
}

void ReportWindow::StartReading(const std::string& path) {
    stale_ = false;
    if (reading_) {
        // One worker at a time: the newest wish waits, those it replaced are dropped.
        pending_ = path;
        fileField.SetText("Reading " + path + " ...");
        return;
    }
    reading_ = true;
    const auto generation = ++generation_;
    fileField.SetText("Reading " + path + " ...");
    std::thread([mailbox = mailbox_, window = Handle(), path, signs = SignsPath, generation] {
        auto reading = std::make_unique<ReportReading>(ReadReport(path, signs));
        {
            const std::lock_guard<std::mutex> held(mailbox->lock);
            mailbox->reading = std::move(reading);
            mailbox->generation = generation;
        }
        PostMessageA(window, kReadingDone, 0, 0);
        core::EndOfThread();
    }).detach();
}

void ReportWindow::TakeReading() {
    std::unique_ptr<ReportReading> reading;
    {
        const std::lock_guard<std::mutex> held(mailbox_->lock);
        reading = std::move(mailbox_->reading);
    }
    if (!reading) return;
    reading_ = false;
    if (pending_) {
        const auto next = *pending_;
        pending_.reset();
        StartReading(next);
        return;  // what was read is no longer the file followed
    }
    Display(std::move(reading));
}

void ReportWindow::Display(std::shared_ptr<const ReportReading> reading) {
    shown_ = std::move(reading);
    const auto& analysis = shown_->report.analysis;
    char took[32];
    std::snprintf(took, sizeof took, "%.0f ms", shown_->milliseconds);
    fileField.SetText(analysis.outcome == core::Outcome::Error
                          ? shown_->path + ": " + analysis.error
                          : shown_->path + " (" + std::to_string(analysis.fileSize) + " bytes, read in " + took + ")");
    std::vector<std::string> titles;
    for (const auto& page : shown_->pages) titles.push_back(page.title);
    const int selected = pageTabs.Selected();
    bool same = pageTabs.TabCount() == static_cast<int>(titles.size());
    for (int i = 0; same && i < pageTabs.TabCount(); ++i) same = pageTabs.Tab(i) == titles[static_cast<std::size_t>(i)];
    if (!same) {
        pageTabs.SetTabs(titles);
        Arrange();  // the page area lies below the row of tabs
    }
    pageTabs.Select(same && selected >= 0 ? selected : 0);
}

const core::ReportPage* ReportWindow::Page() const {
    const int index = pageTabs.Selected();
    if (!shown_ || index < 0 || static_cast<std::size_t>(index) >= shown_->pages.size()) return nullptr;
    return &shown_->pages[static_cast<std::size_t>(index)];
}

void ReportWindow::ShowPage() {
    jobs_.clear();
    queued_.clear();
    pageTree.Clear();
    const auto* page = Page();
    const bool table = page && page->table;
    ShowWindow(pageTree.Handle(), table ? SW_HIDE : SW_SHOW);
    ShowWindow(pageTable.Handle(), table ? SW_SHOW : SW_HIDE);
    ShowWindow(captionField.Handle(), table ? SW_SHOW : SW_HIDE);
    if (table) {
        captionField.SetText(page->caption);
        order_.resize(page->table->rows.size());
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        sortColumn_ = -1;
        std::vector<std::string> headings;
        for (const auto& column : page->table->columns) headings.push_back(column.heading);
        pageTable.Reset(headings, static_cast<int>(order_.size()));
        return;
    }
    order_.clear();
    pageTable.Reset({}, 0);
    if (page) {
        jobs_.push_back({nullptr, &page->tree, 0, false});
        firstFill_ = true;
        FillSome();
    }
}

void ReportWindow::QueueChildren(HTREEITEM item, const core::ReportNode* node) {
    if (!node || node->children.empty() || !queued_.insert(node).second) return;
    jobs_.push_back({item, &node->children, 0, node->expanded});
    if (!fillPosted_) fillPosted_ = PostMessageA(Handle(), kFillMore, 0, 0);
}

void ReportWindow::FillSome() {
    fillPosted_ = false;
    std::size_t inserted = 0;
    while (!jobs_.empty() && inserted < kFillChunk) {
        // Taken off first: an item opened while inserting queues more jobs.
        auto job = jobs_.front();
        jobs_.erase(jobs_.begin());
        for (; job.next < job.nodes->size() && inserted < kFillChunk; ++job.next, ++inserted) {
            const auto& node = (*job.nodes)[job.next];
            const HTREEITEM item =
                pageTree.Insert(job.parent, node.text, !node.children.empty(), reinterpret_cast<LPARAM>(&node));
            if (node.expanded && !node.children.empty()) pageTree.Expand(item);
        }
        // A tree does not open an item without children: it opens once they are there.
        if (job.openParent) pageTree.Expand(job.parent);
        job.openParent = false;
        if (job.next < job.nodes->size()) jobs_.insert(jobs_.begin(), job);
    }
    if (!jobs_.empty() && !fillPosted_) fillPosted_ = PostMessageA(Handle(), kFillMore, 0, 0);
    if (jobs_.empty() && firstFill_) {
        // Opening items scrolled to the last one opened; the page begins at its top.
        firstFill_ = false;
        SendMessageA(pageTree.Handle(), TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(pageTree.Root()));
    }
}

void ReportWindow::SortTable(int column) {
    const auto* page = Page();
    if (!page || !page->table || column < 0) return;
    descending_ = column == sortColumn_ ? !descending_ : false;
    sortColumn_ = column;
    order_ = core::SortedRows(*page->table, static_cast<std::size_t>(column), descending_);
    pageTable.Redraw();
}

std::string ReportWindow::SelectedText() const {
    const auto* page = Page();
    if (!page) return {};
    if (page->table) {
        const int row = pageTable.Selected();
        if (row < 0 || static_cast<std::size_t>(row) >= order_.size()) return {};
        std::string text;
        for (const auto& cell : page->table->rows[order_[static_cast<std::size_t>(row)]])
            text += (text.empty() ? "" : "\t") + cell;
        return text + "\n";
    }
    const HTREEITEM item = pageTree.Selected();
    if (!item) return {};
    std::string text;
    AppendNode(text, *reinterpret_cast<const core::ReportNode*>(pageTree.ItemValue(item)), 0);
    return text;
}

std::string ReportWindow::WholeText() const { return shown_ ? cli::ToText(shown_->report, false) : std::string(); }

std::string ReportWindow::WholeJson() const {
    return shown_ ? cli::Format(shown_->report, cli::OutputFormat::Json, false) : std::string();
}

void ReportWindow::CopySelection() {
    // The text fields copy their own selection, as an edit does.
    const HWND focus = GetFocus();
    if (focus == fileField.Handle() || focus == captionField.Handle()) {
        SendMessageA(focus, WM_COPY, 0, 0);
        return;
    }
    Copy(SelectedText());
}

void ReportWindow::Copy(const std::string& text) {
    if (!text.empty()) forms::CopyToClipboard(Handle(), text);
}
