// The start-up benchmark's bare side: a Qt Widgets hello world, one window with one label, linked
// as the application is (Qt Widgets on the same platform plugin). It runs until it is ended.

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Hello"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Hello, world")));
    window.resize(900, 600);
    window.show();
    return app.exec();
}
