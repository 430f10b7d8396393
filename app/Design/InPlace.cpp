#include "Design/InPlace.hpp"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include <algorithm>

namespace vantle::app {
namespace {

void describe(const QWidget* widget, QString& out, int depth) {
    out += QString(depth, QLatin1Char(' '));
    out += QLatin1String(widget->metaObject()->className());
    out += QLatin1Char('#') + widget->objectName();
    if (widget->property("rendersItself").toBool()) {
        out += QLatin1Char('\n');
        return;
    }
    out += widget->isHidden() ? QLatin1String(" hidden") : QLatin1String(" shown");
    if (!widget->testAttribute(Qt::WA_Disabled)) out += QLatin1String(" on");
    if (!widget->toolTip().isEmpty()) out += QLatin1String(" tip=") + widget->toolTip();
    if (!widget->accessibleName().isEmpty()) out += QLatin1String(" name=") + widget->accessibleName();
    if (!widget->styleSheet().isEmpty()) out += QLatin1String(" style=") + widget->styleSheet();
    if (widget->minimumSize() == widget->maximumSize()) {
        out += QStringLiteral(" fixed=%1x%2").arg(widget->minimumWidth()).arg(widget->minimumHeight());
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) out += QLatin1String(" text=") + label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        out += QLatin1String(" text=") + button->text();
        if (button->isCheckable()) out += button->isChecked() ? QLatin1String(" checked") : QLatin1String(" unchecked");
    }
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) out += QLatin1String(" text=") + line->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        for (int i = 0; i < combo->count(); ++i) out += QLatin1String(" item=") + combo->itemText(i);
        out += QStringLiteral(" current=%1").arg(combo->currentIndex());
    }
    if (const auto* bar = qobject_cast<const QProgressBar*>(widget)) {
        out += QStringLiteral(" progress=%1/%2..%3").arg(bar->value()).arg(bar->minimum()).arg(bar->maximum());
    }
    const QVariant key = widget->property("renderKey");
    if (key.isValid()) out += QLatin1String(" key=") + key.toString();
    out += QLatin1Char('\n');
    for (const QObject* child : widget->children()) {
        if (const auto* sub = qobject_cast<const QWidget*>(child); sub && !sub->isWindow()) describe(sub, out, depth + 1);
    }
}

}  // namespace

QString renderFingerprint(const QWidget* root) {
    QString out;
    if (root) describe(root, out, 0);
    return out;
}

void carryUserState(const QWidget* from, QWidget* to) {
    if (!from || !to) return;
    for (const auto* kept : from->findChildren<QAbstractButton*>()) {
        if (!kept->property("keepsUserState").toBool() || kept->objectName().isEmpty()) continue;
        if (auto* fresh = to->findChild<QAbstractButton*>(kept->objectName()); fresh && fresh->isCheckable()) {
            fresh->setChecked(kept->isChecked());
        }
    }
}

void retireWidget(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    if (QWidget* parent = widget->parentWidget(); parent && parent->layout()) parent->layout()->removeWidget(widget);
    // Out of the view's tree at once (a search of the view finds only what it shows), alive until
    // the event loop comes back.
    widget->setParent(nullptr);
    widget->deleteLater();
}

bool KeyedRows::show(std::vector<std::pair<QString, QWidget*>> fresh) {
    bool changed = false;
    std::vector<Row> next;
    next.reserve(fresh.size());
    for (auto& entry : fresh) {
        const QString& key = entry.first;
        QWidget* widget = entry.second;
        auto held = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.key == key; });
        if (held != rows_.end() && !held->widget) held = rows_.end();  // deleted by someone else
        if (!widget) {
            if (held != rows_.end()) {
                next.push_back(std::move(*held));
                rows_.erase(held);
            }
            continue;
        }
        const QString print = renderFingerprint(widget);
        if (held != rows_.end() && held->fingerprint == print) {
            delete widget;  // the same picture: the one on screen stays, with its state
            next.push_back(std::move(*held));
            rows_.erase(held);
            continue;
        }
        changed = true;
        if (held != rows_.end()) {
            carryUserState(held->widget, widget);
            layout_->replaceWidget(held->widget, widget, Qt::FindDirectChildrenOnly);
            retireWidget(held->widget);
            rows_.erase(held);
        }
        next.push_back(Row{key, widget, print});
    }
    for (auto& gone : rows_) {
        if (gone.widget) {
            changed = true;
            retireWidget(gone.widget);
        }
    }
    rows_ = std::move(next);
    // The order on screen follows the new order; rows already in place are not moved.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        QWidget* widget = rows_[i].widget;
        const int at = first_ + static_cast<int>(i);
        if (layout_->indexOf(widget) == at) continue;
        if (layout_->indexOf(widget) >= 0) layout_->removeWidget(widget);
        layout_->insertWidget(at, widget);
        changed = true;
    }
    return changed;
}

QWidget* KeyedRows::widget(const QString& key) const {
    for (const auto& row : rows_) {
        if (row.key == key) return row.widget;
    }
    return nullptr;
}

std::vector<QString> KeyedRows::keys() const {
    std::vector<QString> keys;
    for (const auto& row : rows_) keys.push_back(row.key);
    return keys;
}

void KeyedRows::clear() {
    for (auto& row : rows_) retireWidget(row.widget);
    rows_.clear();
}

}  // namespace vantle::app
