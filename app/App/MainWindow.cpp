#include "App/MainWindow.hpp"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace vantle::app {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Vantle"));
    setObjectName(QStringLiteral("main"));

    auto* content = new QWidget(this);
    content->setMinimumSize(minimumContentWidth, minimumContentHeight);
    auto* layout = new QVBoxLayout(content);
    layout->addStretch(1);
    emptyTitle_ = new QLabel(QStringLiteral("No games yet"), content);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    QFont titleFont = emptyTitle_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    emptyTitle_->setFont(titleFont);
    auto* detail = new QLabel(
        QStringLiteral("Connect a handheld over USB or wireless debugging, then sync its library."), content);
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    layout->addWidget(emptyTitle_);
    layout->addWidget(detail);
    layout->addStretch(1);
    setCentralWidget(content);

    resize(defaultWidth, defaultHeight);
}

QString MainWindow::emptyStateTitle() const { return emptyTitle_->text(); }

}  // namespace vantle::app
