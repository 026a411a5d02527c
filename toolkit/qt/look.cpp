#include "toolkit/qt/look.h"

#include "toolkit/controls.h"
#include "toolkit/list_view.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <fontconfig/fontconfig.h>

namespace {

QString css(TColor c) {
    return tkqt::colour(c).name();
}

// The one place that paints the text colours, for the list and the display fields, in every
// state: the fields are disabled yet must stay readable.
void paintText(QWidget* widget, const TLook& look) {
    QPalette palette = widget->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, tkqt::colour(look.textBack));
        palette.setColor(group, QPalette::Text, tkqt::colour(look.text));
        palette.setColor(group, QPalette::WindowText, tkqt::colour(look.line));
    }
    widget->setPalette(palette);
    widget->setFont(tkqt::font(look.textFont));
}

} // namespace

namespace tkqt {

QColor colour(TColor c) {
    return QColor(c.red, c.green, c.blue);
}

namespace {
// Debian's Wine fonts ship a free Tahoma that fontconfig does not index.
constexpr const char* kFaceFiles[] = {"/usr/share/wine/fonts/tahoma.ttf",
                                      "/usr/share/wine/fonts/tahomabd.ttf"};
} // namespace

void registerFaces() {
    // Given to fontconfig itself, the faces are in the font database from its first fill, as the
    // installed ones are, and this can run beside the toolkit's start, before the database
    // exists. A face fontconfig cannot read is simply not added.
    static const bool once = [] {
        for (const char* file : kFaceFiles)
            (void)FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file));
        return true;
    }();
    (void)once;
}

void prepareFonts() {
    // Register the program's faces where they are, and let a sans face stand in where they are
    // not.
    static const bool once = [] {
        registerFaces();
        // Fills the font database, which the first font asked for would otherwise do.
        const QStringList families = QFontDatabase::families();
        // A database filled before the faces were given to fontconfig does not list them: then
        // they are added to it directly.
        if (!families.contains(QStringLiteral("Tahoma")))
            for (const char* file : kFaceFiles)
                if (QFile::exists(QLatin1String(file)))
                    QFontDatabase::addApplicationFont(QLatin1String(file));
        return true;
    }();
    (void)once;
}

QFont font(const TFontFace& wanted) {
    prepareFonts();
    QFont font(QString::fromUtf8(wanted.face.data(), static_cast<qsizetype>(wanted.face.size())));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(wanted.pixels);
    font.setBold(wanted.bold);
    const QFont stand = font; // drawn where the face is not installed
    // Wine's Tahoma Bold is bold only in the hand-made bitmaps it carries for 9 to 16 px; its
    // outlines have the Regular face's strokes on Bold's wider spacing. Qt draws the bitmaps only
    // for unsmoothed, fully hinted text, and by default smooths the outlines instead: so the
    // captions came out at a weight between the two. At the laid-out size the bitmaps are drawn,
    // as Wine draws them; on a scaled screen, where they do not exist, the bold is made from the
    // Regular outlines, which Qt thickens when a face lighter than asked for is matched.
    if (qApp && qApp->devicePixelRatio() == 1.0) {
        font.setStyleStrategy(QFont::NoAntialias);
        font.setHintingPreference(QFont::PreferFullHinting);
    } else if (wanted.bold) {
        font.setStyleName(QStringLiteral("Regular"));
    }
    // Looked up as it is drawn: the lookup loads the one font engine the widgets then use.
    return QFontInfo(font).family() == font.family() ? font : stand;
}

} // namespace tkqt

void dressForm(TForm& form, const TLook& look) {
    form.setFont(tkqt::font(look.formFont));
    QPalette palette = form.palette();
    palette.setColor(QPalette::Window, tkqt::colour(look.window));
    palette.setColor(QPalette::WindowText, tkqt::colour(look.line));
    form.setPalette(palette);
    form.setAutoFillBackground(true);
}

void dressList(TListView& list, const TLook& look) {
    paintText(&list, look);
    list.setGridColor(tkqt::colour(look.grid));
    list.setStyleSheet(QStringLiteral("QHeaderView::section { background: %1; color: %3;"
                                      " border: none; border-right: 1px solid %2;"
                                      " border-bottom: 1px solid %2; padding-left: 4px; }")
                           .arg(css(look.face), css(look.line), css(look.caption)));
}

void dressField(TEdit& field, const TLook& look) {
    paintText(&field, look);
}

void dressButton(TButton& button, const TLook& look) {
    button.setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %5;"
                                        " border: 1px solid %2; }"
                                        "QPushButton:focus { border: 1px solid %5; }"
                                        "QPushButton:pressed { background: %3; }"
                                        "QPushButton:disabled { color: %4; }")
                             .arg(css(look.face), css(look.buttonEdge), css(look.pressed),
                                  css(look.line), css(look.caption)));
}

void dressProgressBar(TProgressBar& bar, const TLook& look) {
    bar.setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: 1px solid %2; }"
                                     "QProgressBar::chunk { background: %3; }")
                          .arg(css(look.trough), css(look.line), css(look.chunk)));
}
