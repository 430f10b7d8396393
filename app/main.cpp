#include <QApplication>

#include "App/VantleApplication.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    vantle::app::VantleApplication vantleApp;
    vantleApp.start();
    return app.exec();
}
