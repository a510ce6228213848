/*
 * Wraps a plain-text editor in a popup frame and places it against an anchor rectangle. The
 * constructor loads the text and fixes the frame's size, so showBelow() can calculate from kWidth
 * and kHeight before the popup has ever been shown. It settles y, then x, and gives the editor
 * keyboard focus once visible.
 */
#include "app/logview/json_inspector.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

JsonInspector::JsonInspector(const QString& prettyText, QWidget* parent)
    : QFrame(parent, Qt::Popup), textView_(new QPlainTextEdit(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(textView_);

    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(12);
    font.setWeight(QFont::Normal);
    textView_->setFont(font);
    textView_->setReadOnly(true);
    textView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    textView_->document()->setDocumentMargin(10);
    textView_->setPlainText(prettyText);
    setFixedSize(kWidth, kHeight);
}

void JsonInspector::showBelow(const QRect& anchor, const QRect& window) {
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    // With no screen at all, the room is the popup's own size at the anchor's corner, which pins x
    // to the anchor's left.
    const QRect room = screen ? screen->availableGeometry() : QRect(anchor.topLeft(), size());
    int y = anchor.bottom() + 1;
    // If neither side has room, the popup stays below.
    if (y + kHeight > room.bottom() && anchor.top() - kHeight >= room.top()) {
        y = anchor.top() - kHeight;
    }
    // The anchor starts near the text's left edge, so centring alone would hang the popup out
    // past the window's left edge.
    const auto keepWithin = [](int x, int left, int right) {
        // The outer max lets the left edge win: with edges 0 and 399, -120 becomes 0.
        return std::max(left, std::min(x, right + 1 - kWidth));
    };
    int x = anchor.center().x() - kWidth / 2;
    x = keepWithin(x, window.left(), window.right());
    x = keepWithin(x, room.left(), room.right());
    move(x, y);
    show();
    textView_->setFocus(Qt::PopupFocusReason);
}

void JsonInspector::closeEvent(QCloseEvent* event) {
    emit closed();
    QFrame::closeEvent(event);
}

QString JsonInspector::text() const {
    return textView_->toPlainText();
}
