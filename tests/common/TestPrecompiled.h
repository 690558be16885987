// The headers nearly every test program parses: GoogleTest, the standard library and the Qt
// classes of the modules the program links. Compiled once per test folder and shared by its
// programs (see kestrava_add_test_folder); a module's headers are taken only where its include
// folder is on the path, so one list serves the headless folders and the widget ones.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if __has_include(<QObject>)
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#endif
#if __has_include(<QImage>)
#include <QImage>
#endif
#if __has_include(<QTest>)
#include <QSignalSpy>
#include <QTest>
#endif
#if __has_include(<QWidget>)
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#endif
