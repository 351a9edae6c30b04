/*
 * A fixed light palette: one colour per syntax role, each built once in a function-local static,
 * with color() mapping a role to its colour; font() gives the system's fixed-width font at 13
 * pixels.
 */
#include "workspace/CodeEditorTheme.h"

#include <QFontDatabase>

namespace CodeEditorTheme {

namespace {
// Always opaque.
QColor rgb(qreal r, qreal g, qreal b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); }
} // namespace

// The light text background.
QColor background() { static const QColor c = rgb(1.0, 1.0, 1.0); return c; }
QColor base() { static const QColor c = rgb(0.08, 0.08, 0.08); return c; }
QColor keyword() { static const QColor c = rgb(0.55, 0.2, 0.75); return c; }
QColor string() { static const QColor c = rgb(0.78, 0.2, 0.16); return c; }
QColor comment() { static const QColor c = rgb(0.18, 0.5, 0.22); return c; }
QColor tag() { static const QColor c = rgb(0.05, 0.34, 0.78); return c; }
QColor variable() { static const QColor c = rgb(0.0, 0.45, 0.55); return c; }
QColor number() { static const QColor c = rgb(0.78, 0.38, 0.0); return c; }

QColor color(Role role)
{
    switch (role) {
    case Role::base: return base();
    case Role::keyword: return keyword();
    case Role::string: return string();
    case Role::comment: return comment();
    case Role::tag: return tag();
    case Role::variable: return variable();
    case Role::number: return number();
    }
    // Any role value outside the listed cases falls back to the base text colour.
    return base();
}

QFont font()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    // A pixel size overrides the system font's point size, so the text is 13 px on every screen.
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace CodeEditorTheme
