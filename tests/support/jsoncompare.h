#pragma once

#include <QTest>

#include <nlohmann/json.hpp>

// QCOMPARE for nlohmann JSON values (QCOMPARE itself trips over the JSON type's implicit conversions); a failure
// prints both values.
#define JSON_COMPARE(actual, expected)                                                                              \
    do {                                                                                                            \
        const nlohmann::ordered_json jsonActual_ = (actual);                                                        \
        const nlohmann::ordered_json jsonExpected_ = (expected);                                                    \
        QVERIFY2(jsonActual_ == jsonExpected_,                                                                      \
                 qPrintable(QStringLiteral("\n   Actual   (%1): %2\n   Expected (%3): %4")                         \
                                .arg(QStringLiteral(#actual), QString::fromStdString(jsonActual_.dump()),           \
                                     QStringLiteral(#expected), QString::fromStdString(jsonExpected_.dump()))));    \
    } while (false)
