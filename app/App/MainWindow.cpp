#include "App/MainWindow.hpp"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>

#include "VantleController/SessionCoordinator.hpp"
#include "VantleController/ShortError.hpp"
#include "VantleSupport/Paths.hpp"

namespace vantle::app {

MainWindow::MainWindow(SessionCoordinator* coordinator, QWidget* parent)
    : QMainWindow(parent), coordinator_(coordinator) {
    setWindowTitle(QStringLiteral("Vantle"));
    setObjectName(QStringLiteral("main"));

    auto* content = new QWidget(this);
    content->setMinimumSize(minimumContentWidth, minimumContentHeight);
    auto* layout = new QVBoxLayout(content);
    notices_ = new QWidget(content);
    notices_->setObjectName(QStringLiteral("notices"));
    noticesLayout_ = new QVBoxLayout(notices_);
    noticesLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(notices_);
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

    if (coordinator_) {
        for (auto signal : {&SessionCoordinator::issuesChanged, &SessionCoordinator::recoveryNoticeChanged,
                            &SessionCoordinator::errorMessageChanged}) {
            connect(coordinator_, signal, this, &MainWindow::showNotices);
        }
        coordinator_->setShowMainWindow([this] {
            show();
            raise();
            activateWindow();
        });
    }
    showNotices();
}

void MainWindow::showNotices() {
    while (auto* item = noticesLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!coordinator_) return;
    auto addRow = [this](const QString& name, const QString& text) {
        auto* row = new QWidget(notices_);
        row->setObjectName(name);
        auto* rowLayout = new QHBoxLayout(row);
        auto* label = new QLabel(text, row);
        label->setObjectName(QStringLiteral("message"));
        label->setWordWrap(true);
        rowLayout->addWidget(label, 1);
        noticesLayout_->addWidget(row);
        return row;
    };
    auto addButton = [](QWidget* row, const QString& title, auto action) {
        auto* button = new QPushButton(title, row);
        button->setObjectName(title);
        row->layout()->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, row, action);
    };
    const bool legacy = useLegacyScrcpy();
    for (const auto& issue : coordinator_->issues()) {
        const auto recovery = issue.recovery(legacy);
        auto* row = addRow(QStringLiteral("setupIssue"), QString::fromStdString(recovery.message));
        if (recovery.action) {
            const auto action = *recovery.action;
            addButton(row, QString::fromStdString(action.title()), [action] {
                if (action.kind == SetupIssue::RecoveryAction::Kind::copyInstallCommand) {
                    QGuiApplication::clipboard()->setText(QString::fromStdString(action.command));
                } else {
                    std::error_code ec;
                    const auto folder = paths::dataFolder();
                    std::filesystem::create_directories(folder, ec);
                    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
                }
            });
        }
        // Deferred: the retry rebuilds the rows, this button's among them.
        addButton(row, QStringLiteral("Retry"), [this, issue] {
            QMetaObject::invokeMethod(this, [this, issue] { coordinator_->reprobe(issue); }, Qt::QueuedConnection);
        });
    }
    if (const auto& notice = coordinator_->recoveryNotice()) {
        auto* row = addRow(QStringLiteral("recoveryNotice"), QString::fromStdString(*notice));
        addButton(row, QStringLiteral("Dismiss"), [this] {
            QMetaObject::invokeMethod(this, [this] { coordinator_->setRecoveryNotice(std::nullopt); },
                                      Qt::QueuedConnection);
        });
    }
    if (const auto& error = coordinator_->errorMessage()) {
        auto* row = addRow(QStringLiteral("errorMessage"), QString::fromStdString(*error));
        addButton(row, QStringLiteral("Dismiss"), [this] {
            QMetaObject::invokeMethod(this, [this] { coordinator_->setErrorMessage(std::nullopt); },
                                      Qt::QueuedConnection);
        });
    }
}

QString MainWindow::emptyStateTitle() const { return emptyTitle_->text(); }

}  // namespace vantle::app
