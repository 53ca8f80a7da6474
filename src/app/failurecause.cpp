/*
 * Puts an unexpected exception into words by its dynamic type, so callers must pass the caught
 * reference, not a sliced copy.
 */
#include "failurecause.h"

#include "malformedpage.h"

#include <new>

QString failure_cause(const std::exception &error)
{
    if (dynamic_cast<const std::bad_alloc *>(&error))
        return QStringLiteral("内存不足（out of memory）");
    if (const auto *malformed = dynamic_cast<const MalformedPage *>(&error))
        return malformed->reason();
    return QStringLiteral("内部错误（%1）").arg(QString::fromLocal8Bit(error.what()));
}

// For catch (...), which gives no object to ask for what().
QString unknown_failure_cause()
{
    return QStringLiteral("内部错误（unknown exception）");
}
