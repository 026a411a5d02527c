#include "app/look.h"

#include "toolkit/list_view.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace look {

namespace {

// Debian's Wine fonts ship a free Tahoma that fontconfig does not index; register it where it
// is, and let a sans face stand in where it is not.
void registerTahoma() {
    static const bool once = [] {
        for (const char* file :
             {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
            if (QFile::exists(QLatin1String(file)))
                QFontDatabase::addApplicationFont(QLatin1String(file));
        return true;
    }();
    (void)once;
}

QString css(const QColor& colour) {
    return colour.name();
}

// The one place that says white on black, for the list and the display fields, in every state:
// the fields are disabled yet must stay readable.
void paintWhiteOnBlack(QWidget* widget) {
    QPalette palette = widget->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, Qt::black);
        palette.setColor(group, QPalette::Text, Qt::white);
        palette.setColor(group, QPalette::WindowText, kBorderGrey);
    }
    widget->setPalette(palette);
    widget->setFont(tahoma(11, false));
}

} // namespace

QFont tahoma(int pixels, bool bold) {
    registerTahoma();
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    if (QFontInfo(font).family() != font.family())
        return font;
    // Wine's Tahoma Bold is bold only in the hand-made bitmaps it carries for 9 to 16 px; its
    // outlines have the Regular face's strokes on Bold's wider spacing. Qt draws the bitmaps only
    // for unsmoothed, fully hinted text, and by default smooths the outlines instead: so the
    // captions came out at a weight between the two. At the laid-out size the bitmaps are drawn,
    // as Wine draws them; on a scaled screen, where they do not exist, the bold is made from the
    // Regular outlines, which Qt thickens when a face lighter than asked for is matched.
    if (qApp && qApp->devicePixelRatio() == 1.0) {
        font.setStyleStrategy(QFont::NoAntialias);
        font.setHintingPreference(QFont::PreferFullHinting);
    } else if (bold) {
        font.setStyleName(QStringLiteral("Regular"));
    }
    return font;
}

void dressForm(QWidget* form) {
    form->setFont(tahoma(9, true));
    QPalette palette = form->palette();
    palette.setColor(QPalette::Window, kWindowGreen);
    palette.setColor(QPalette::WindowText, kBorderGrey);
    form->setPalette(palette);
    form->setAutoFillBackground(true);
}

void dressList(TListView* list) {
    paintWhiteOnBlack(list);
    list->setGridColor(kGridGrey);
    list->setStyleSheet(QStringLiteral("QHeaderView::section { background: %1; color: black;"
                                       " border: none; border-right: 1px solid %2;"
                                       " border-bottom: 1px solid %2; padding-left: 4px; }")
                            .arg(css(kFaceGrey), css(kBorderGrey)));
}

void dressField(QWidget* field) {
    paintWhiteOnBlack(field);
}

void dressButton(QWidget* button) {
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: black;"
                       " border: 1px solid %2; }"
                       "QPushButton:focus { border: 1px solid black; }"
                       "QPushButton:pressed { background: %3; }"
                       "QPushButton:disabled { color: %4; }")
            .arg(css(kFaceGrey), css(kButtonEdgeGrey), css(kPressedBlue), css(kBorderGrey)));
}

void dressProgressBar(QWidget* bar) {
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: 1px solid %2; }"
                                      "QProgressBar::chunk { background: %3; }")
                           .arg(css(kTroughGrey), css(kBorderGrey), css(kChunkGreen)));
}

} // namespace look
