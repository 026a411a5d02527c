#include "app/Main.h"

#include "app/look.h"
#include "app/shown_copy.h"
#include "archive/cdf_format.h"
#include "archive/commands.h"
#include "archive/edit.h"
#include "archive/failure.h"
#include "archive/names.h"

#include <string>
#include <utility>

namespace {

std::int32_t fieldNumber(const TEdit* field) {
    return qb::strToInt(field->text());
}

// Whether a click on Open would start it now: not while a load has it disabled, nor while a
// dialog or a report holds the window.
bool openClickable(const TButton* open) {
    return open->isEnabled() && !Application().modalShown();
}

// Runs its action when the scope ends, unless dismissed.
template <typename Action> class AtExit {
public:
    explicit AtExit(Action action) : m_action(std::move(action)) {}
    ~AtExit() {
        if (m_armed)
            m_action();
    }
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;
    void dismiss() { m_armed = false; }

private:
    Action m_action;
    bool m_armed = true;
};

} // namespace

TMainForm::TMainForm() {
    setName("MainForm");
    setCaption("Quellbrand");
    setClientSize(341, 409);
    dressForm(*this, look::kMainForm);

    createControls();

    Button1->OnClick = [this](TObject* sender) { Button1Click(sender); };
    Button2->OnClick = [this](TObject* sender) { Button2Click(sender); };
    Button3->OnClick = [this](TObject* sender) { Button3Click(sender); };
    ListView1->OnSelectItem = [this](TObject* sender, TListItem item, bool selected) {
        ListView1SelectItem(sender, item, selected);
    };
    OnCloseQuery = [this] {
        if (ShownCopy::keepClose(this))
            return false;
        m_closing = true;
        return true;
    };
    // A dropped archive opens as one chosen with "Open", and is refused while a click on Open
    // would be.
    CanDropFile = [this] { return openClickable(Button1); };
    OnDropFile = [this](const std::string& path) { openArchive(path); };
    centreOnDesktop();
}

void TMainForm::createControls() {
    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->setName("OpenDialog1");
    OpenDialog1->setFilter("Tovarune DataFile|*.CDF");
    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->setName("SaveDialog1");
    OpenDialog2 = new TOpenDialog(this);
    OpenDialog2->setName("OpenDialog2");

    TableBox = new TGroupBox(this);
    TableBox->setGeometry(8, 0, 324, 321);
    ListView1 = new TListView(TableBox);
    dressList(*ListView1, look::kMainForm);
    ListView1->setGeometry(8, 9, 308, 305);
    ListView1->setColumns({"Name", "Size", "Offset"});
    ListView1->setCaptionDecoder(qb::decodeWindows1252);

    ActionBox = new TGroupBox(this);
    ActionBox->setGeometry(8, 321, 324, 80);
    const auto field = [this](int x) {
        auto* edit = new TEdit(ActionBox);
        dressField(*edit, look::kMainForm);
        edit->setGeometry(x, 7, 102, 19);
        edit->setEnabled(false);
        return edit;
    };
    NameEdit = field(8);
    SizeEdit = field(111);
    OffsetEdit = field(214);

    const auto button = [this](const char* caption, int x, int width) {
        auto* push = new TButton(caption, ActionBox);
        push->setGeometry(x, 55, width, 18);
        dressButton(*push, look::kMainForm);
        return push;
    };
    Button1 = button("Open", 8, 102);
    Button2 = button("Extract", 110, 104);
    Button3 = button("Replace", 214, 102);

    ProgressBar1 = new TProgressBar(ActionBox);
    ProgressBar1->setGeometry(8, 32, 308, 17);
    dressProgressBar(*ProgressBar1, look::kMainForm);
    ProgressBar1->setMax(100);
    ProgressBar1->setPosition(0);

    setTabOrder(ListView1, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
}

void TMainForm::resetWindow() {
    setCaption("Quellbrand");
    ListView1->clear();
    NameEdit->setText({});
    SizeEdit->setText({});
    OffsetEdit->setText({});
    FieldsRow = -1;
    ProgressBar1->setPosition(0);
}

void TMainForm::setLoading(bool loading) {
    // While a table loads, the commands wait for it; the list stays usable.
    for (TButton* button : {Button1, Button2, Button3})
        button->setEnabled(!loading);
    // However the load ended, the bar shows exactly how far it came.
    if (!loading)
        ProgressBar1->showPosition();
}

void TMainForm::Button1Click(TObject* /*Sender*/) {
    if (!OpenDialog1->execute())
        return;
    openArchive(OpenDialog1->fileName());
}

void TMainForm::openArchive(const std::string& path) {
    // The next Open's dialog starts from it, as from a path chosen there.
    OpenDialog1->setFileName(path);
    resetWindow();

    const AtExit loaded([this] { setLoading(false); });
    setLoading(true);
    m_closing = false;

    qb::openArchive(ArchiveFile, path);
    OpenedArchive = qb::seeArchive(ArchiveFile);
    const qb::ArchiveHeader header = qb::readArchiveHeader(ArchiveFile);
    setCaption("Quellbrand [" + std::to_string(header.count) + " files]");
    ListView1->reserve(qb::recordsThatFit(ArchiveFile.size(), header.count));
    ProgressBar1->setMax(header.count);
    for (std::int32_t i = 0; i < header.count; ++i) {
        Application().processMessages();
        if (m_closing)
            return;
        const qb::EntryRecordView record(ArchiveFile);
        ProgressBar1->setPosition(ProgressBar1->position() + 1);
        ListView1->addRow(record.name(), record.size(), record.offset());
    }
}

void TMainForm::ListView1SelectItem(TObject* /*Sender*/, TListItem /*Item*/, bool /*Selected*/) {
    if (ListView1->selCount() == 0)
        return;
    const TListItem selected = ListView1->selected();
    NameEdit->setText(selected.caption());
    SizeEdit->setText(selected.subItem(0));
    OffsetEdit->setText(selected.subItem(1));
    FieldsRow = selected.index();
}

void TMainForm::Button2Click(TObject* /*Sender*/) {
    // Until the user has chosen a file, every failure is silent: the command just does nothing.
    qb::EntrySpan entry;
    try {
        const std::int32_t offset = fieldNumber(OffsetEdit);
        const std::int32_t size = fieldNumber(SizeEdit);
        entry = qb::locateEntry(ArchiveFile, offset, size);
    } catch (const std::exception&) {
        return;
    }
    SaveDialog1->setFileName(qb::suggestedFileName(NameEdit->text()));
    if (!SaveDialog1->execute())
        return;
    // The user asked for a file: a failure now must not pass for success.
    ShownCopy copy(*this, *ProgressBar1, entry.size);
    qb::saveEntry(ArchiveFile, entry, SaveDialog1->fileName(), copy.progress());
}

void TMainForm::Button3Click(TObject* /*Sender*/) {
    if (!OpenDialog2->execute())
        return;
    // The replacement is only read; whatever ends the command, it is not left open.
    const AtExit release([this] { ReplacementFile.release(); });
    ReplacementFile.bind(OpenDialog2->fileName());
    ReplacementFile.openForReading();
    const std::int64_t replacementSize = ReplacementFile.size();
    const qb::EntrySpan entry{fieldNumber(OffsetEdit), fieldNumber(SizeEdit)};
    try {
        qb::holdForReplace(ArchiveFile, OpenedArchive, FieldsRow, entry);
    } catch (const qb::ArchiveChanged&) {
        // What the window lists is no longer the archive: a new Open must read it again.
        ArchiveFile.release();
        throw;
    }
    // A Replace that fails leaves the archive open, as Open left it.
    AtExit shared([this] {
        if (ArchiveFile.isOpen())
            qb::bestEffort(qb::fileHost().lock(ArchiveFile.handle(), qb::Lock::Shared));
    });
    // Over a change cut off, only restore can tell the torn bytes from the new ones.
    qb::refuseWhileCutOff(ArchiveFile.path());
    {
        ShownCopy copy(*this, *ProgressBar1, replacementSize);
        qb::replaceEntry(ArchiveFile, entry, ReplacementFile, replacementSize, copy.progress());
    }
    shared.dismiss();
    qb::dropEarlierBackups(ArchiveFile.path());
    ArchiveFile.close();
    ReplacementFile.close();
}
