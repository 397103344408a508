#pragma once
// The period text of a span of days ("Mar 3 - 5", "Mar 30 - Apr 2", "3 - 5 mars"): abbreviated month
// and day of month in the order and punctuation a locale gives them, without the year. Years, months
// and days are those of the locale's calendar in the given time zone.
//
// Not thread safe: one object serves one thread at a time.
#include "platform/foundation/Value.h"

#include <memory>
#include <string>

namespace vistrel {

class PeriodFormatter {
public:
    // An empty locale or time zone name stands for the user's.
    explicit PeriodFormatter(const std::string &localeName = {}, const std::string &timeZone = {});
    ~PeriodFormatter();
    PeriodFormatter(const PeriodFormatter &) = delete;
    PeriodFormatter &operator=(const PeriodFormatter &) = delete;

    // The locale's pattern for month and day ("MMM d", "d MMM", "d. MMM").
    std::string pattern() const;
    std::string format(const Date &start, const Date &end) const;
    // The year of a date in the calendar.
    int year(const Date &date) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
