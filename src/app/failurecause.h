#pragma once

#include <QString>

#include <exception>

// Why a page could not be read or a lesson not handled, for a failure no handler expects.
QString failure_cause(const std::exception &error);
QString unknown_failure_cause();
