#pragma once

#include <QDialog>
#include <functional>

class QVBoxLayout;

namespace vantle::app {

// A window-modal sheet whose content its page replaces whenever the page rebuilds. Escape and the
// window's close button close it unless `canClose` says no; `closed` runs once it has closed.
class PageSheet final : public QDialog {
    Q_OBJECT
public:
    PageSheet(QWidget* parent, const QString& objectName);

    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    void setCanClose(std::function<bool()> canClose) { canClose_ = std::move(canClose); }
    void setClosed(std::function<void()> closed) { closed_ = std::move(closed); }

    void reject() override;
    void done(int result) override;

private:
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    std::function<bool()> canClose_;
    std::function<void()> closed_;
};

}  // namespace vantle::app
