#pragma once
// The toolkit's strings (UTF-8 std::string) beside Qt's, for the tests that drive the Qt
// window: QCOMPARE takes either on either side, and shows both as text when they differ.

#include <QLatin1String>
#include <QString>
#include <QTest>

#include <string>

inline QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

namespace QTest {

inline bool qCompare(const std::string& t1, const QString& t2, const char* actual,
                     const char* expected, const char* file, int line) {
    return qCompare(qs(t1), t2, actual, expected, file, line);
}
inline bool qCompare(const QString& t1, const std::string& t2, const char* actual,
                     const char* expected, const char* file, int line) {
    return qCompare(t1, qs(t2), actual, expected, file, line);
}
inline bool qCompare(const std::string& t1, const QLatin1String& t2, const char* actual,
                     const char* expected, const char* file, int line) {
    return qCompare(qs(t1), QString(t2), actual, expected, file, line);
}
inline bool qCompare(const std::string& t1, const std::string& t2, const char* actual,
                     const char* expected, const char* file, int line) {
    return qCompare(qs(t1), qs(t2), actual, expected, file, line);
}

} // namespace QTest
