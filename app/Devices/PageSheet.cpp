#include "Devices/PageSheet.hpp"
#include "Devices/DeviceSheets.hpp"

#include <QVBoxLayout>

namespace vantle::app {

PageSheet::PageSheet(QWidget* parent, const QString& objectName) : QDialog(parent, sheetWindowFlags), layout_(new QVBoxLayout(this)) {
    setObjectName(objectName);
    setWindowModality(Qt::WindowModal);
    layout_->setContentsMargins(0, 0, 0, 0);
}

void PageSheet::setContent(QWidget* content) {
    if (content_) {
        layout_->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = content;
    layout_->addWidget(content_);
    // A sheet the page did not give a size of its own is as big as its content, and only that: a
    // window manager offers no maximise (nor a resize) for a window that asks for one size.
    if (minimumSize() != maximumSize()) layout_->setSizeConstraint(QLayout::SetFixedSize);
}

void PageSheet::reject() {
    if (canClose_ && !canClose_()) return;
    QDialog::reject();
}

void PageSheet::done(int result) {
    QDialog::done(result);
    if (auto closed = std::move(closed_)) {
        closed_ = {};
        closed();
    }
}

}  // namespace vantle::app
