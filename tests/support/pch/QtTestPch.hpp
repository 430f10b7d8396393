// Precompiled for the test programs that open windows (VANTLE_PCH): the test headers and the Qt
// Widgets classes most of their sources use. Each source still includes what it uses itself.
#pragma once

#include "TestPch.hpp"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
