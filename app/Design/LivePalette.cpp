/*
 * Keeps chosen palette roles of a widget in step with the palette it inherits. followPalette finds
 * or makes one event filter per widget and hands it a rule. The filter stores the rule, applies it
 * at once, and runs its stored rules again on later palette or parent changes.
 */
#include "Design/LivePalette.hpp"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <map>

namespace vantle::app {
namespace {

// Sets the rules' colours on its widget when the widget's palette or parent changes; one per widget.
class PaletteFollower final : public QObject {
public:
    explicit PaletteFollower(QWidget* widget) : QObject(widget), widget_(widget) {
        setObjectName(QStringLiteral("paletteFollower"));
        widget->installEventFilter(this);
    }

    void setRule(QPalette::ColorRole role, PaletteRule rule) {
        rules_[role] = std::move(rule);
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && !applying_ &&
            (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)) {
            apply();
        }
        return false;
    }

private:
    void apply() {
        // Rules read the inherited palette, since the widget's own already holds their earlier
        // results.
        const QPalette inherited = inheritedPalette(widget_);
        QPalette palette = widget_->palette();
        bool changed = false;
        for (const auto& [role, rule] : rules_) {
            const QColor colour = rule(inherited);
            for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                // A colour that matches only through inheritance is still set, so that the role
                // becomes the widget's own.
                if (palette.color(group, role) == colour && palette.isBrushSet(group, role)) continue;
                palette.setColor(group, role, colour);
                changed = true;
            }
        }
        if (!changed) return;
        // setPalette sends PaletteChange back to eventFilter before it returns; the flag keeps
        // that from starting apply again.
        applying_ = true;
        widget_->setPalette(palette);
        applying_ = false;
    }

    QWidget* widget_;
    std::map<QPalette::ColorRole, PaletteRule> rules_;
    bool applying_ = false;
};

}  // namespace

QPalette inheritedPalette(const QWidget* widget) {
    if (const QWidget* parent = widget->parentWidget(); parent && !widget->isWindow()) return parent->palette();
    return QApplication::palette(widget);
}

// Lightness runs from 0 to 255: a window at 32 is dark, one at 128 is light.
bool isDarkPalette(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QColor secondaryTextColour(const QPalette& palette) {
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(isDarkPalette(palette) ? 0.6 : 0.72);
    return colour;
}

void useSecondaryText(QWidget* widget) { followPalette(widget, widget->foregroundRole(), secondaryTextColour); }

void followPalette(QWidget* widget, QPalette::ColorRole role, PaletteRule rule) {
    // PaletteFollower has no Q_OBJECT, so the object name is what picks it out among the widget's
    // direct children.
    auto* follower = widget->findChild<PaletteFollower*>(QStringLiteral("paletteFollower"), Qt::FindDirectChildrenOnly);
    if (!follower) follower = new PaletteFollower(widget);
    follower->setRule(role, std::move(rule));
}

}  // namespace vantle::app
