#include "App/AlertPresenter.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace vantle::app {

MessageBoxAlertPresenter::MessageBoxAlertPresenter(std::function<QWidget*()> parent) : parent_(std::move(parent)) {}

void MessageBoxAlertPresenter::present(const AlertSpec& spec, std::function<void(int button)> done) {
    QWidget* parent = parent_ ? parent_() : nullptr;
    if (parent && !parent->isVisible()) parent = nullptr;
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("alert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Vantle"));
    box->setText(QString::fromStdString(spec.message));
    box->setInformativeText(QString::fromStdString(spec.informative));
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    std::vector<QPushButton*> buttons;
    for (const auto& title : spec.buttons) {
        // Our own order: AcceptRole for the first keeps it leftmost-first in every style.
        buttons.push_back(box->addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    }
    if (!buttons.empty()) {
        box->setDefaultButton(buttons.front());
        box->setEscapeButton(buttons.back());
    }
    auto answered = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done, answered](int) {
        if (*answered) return;
        *answered = true;
        int index = -1;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (box->clickedButton() == buttons[i]) index = static_cast<int>(i);
        }
        done(index);
    });
    current_ = box;
    box->open();
}

}  // namespace vantle::app
