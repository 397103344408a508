/*
 * Formats a span of two dates as abbreviated month-and-day text in a locale's own order, and also
 * reports calendar years. The constructor asks ICU's pattern generator for the locale's best
 * pattern for the "MMMd" skeleton, falling back to "MMM d". It then builds one SimpleDateFormat
 * and one Calendar that share the chosen time zone. format splits both ends into year, month and
 * day with that calendar and picks one of four text shapes. dayOf moves the one calendar's time,
 * so even const calls change shared state.
 */
#include "library/readers/PeriodFormatter.h"

#include "platform/base/Format.h"

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace vistrel {

namespace {

// Seconds from 1970 to the reference date of 2001.
constexpr double kReferenceDateOffset = 978307200.0;

// UDate counts milliseconds since 1970, so a date 0 seconds after the reference gives
// 978307200000.
UDate toUDate(const Date &date) { return (date.secondsSinceReference + kReferenceDateOffset) * 1000.0; }

} // namespace

struct PeriodFormatter::Private {
    icu::UnicodeString pattern;
    std::unique_ptr<icu::SimpleDateFormat> formatter;
    std::unique_ptr<icu::Calendar> calendar;

    struct Day {
        int year = 0, month = 0, day = 0;
    };
    // Moves the shared calendar to the date and reads its fields, so two calls in a row must not
    // interleave across threads; UCAL_MONTH is zero-based.
    Day dayOf(const Date &date) const
    {
        UErrorCode status = U_ZERO_ERROR;
        calendar->setTime(toUDate(date), status);
        Day day;
        day.year = calendar->get(UCAL_YEAR, status);
        day.month = calendar->get(UCAL_MONTH, status);
        day.day = calendar->get(UCAL_DATE, status);
        return day;
    }
    std::string formatted(const Date &date) const
    {
        icu::UnicodeString text;
        formatter->format(toUDate(date), text);
        std::string utf8;
        text.toUTF8String(utf8);
        return utf8;
    }
};

PeriodFormatter::PeriodFormatter(const std::string &localeName, const std::string &timeZone) : d(new Private)
{
    const icu::Locale locale = localeName.empty() ? icu::Locale::getDefault() : icu::Locale(localeName.c_str());
    // The constructor later hands ownership of this zone to the calendar, so the formatter
    // receives its own copy through setTimeZone.
    std::unique_ptr<icu::TimeZone> zone(timeZone.empty() ? icu::TimeZone::createDefault()
                                                          : icu::TimeZone::createTimeZone(timeZone.c_str()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_SUCCESS(status))
        d->pattern = generator->getBestPattern(icu::UnicodeString("MMMd"), status);
    // An empty pattern or any ICU error falls back to "MMM d".
    if (U_FAILURE(status) || d->pattern.isEmpty())
        d->pattern = icu::UnicodeString("MMM d");
    status = U_ZERO_ERROR;
    d->formatter = std::make_unique<icu::SimpleDateFormat>(d->pattern, locale, status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        // If the locale's pattern cannot build a formatter, the fixed pattern with the root locale
        // is used, but d->pattern keeps the locale's pattern text.
        d->formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("MMM d"), icu::Locale::getRoot(), status);
    }
    d->formatter->setTimeZone(*zone);
    status = U_ZERO_ERROR;
    // release() gives ownership of the zone to createInstance, so `zone` is empty from here on.
    d->calendar.reset(icu::Calendar::createInstance(zone.release(), locale, status));
    if (U_FAILURE(status) || !d->calendar) {
        status = U_ZERO_ERROR;
        d->calendar.reset(icu::Calendar::createInstance(icu::Locale::getRoot(), status));
    }
}

PeriodFormatter::~PeriodFormatter() = default;

std::string PeriodFormatter::pattern() const
{
    std::string utf8;
    d->pattern.toUTF8String(utf8);
    return utf8;
}

std::string PeriodFormatter::format(const Date &start, const Date &end) const
{
    const Private::Day a = d->dayOf(start);
    const Private::Day b = d->dayOf(end);
    // Different month or year: both ends are written in full, e.g. "Mar 30 - Apr 2".
    if (a.year != b.year || a.month != b.month)
        return d->formatted(start) + " - " + d->formatted(end);
    if (a.day != b.day) {
        // Same month but different days: a month-first pattern gives "Mar 3 - 5", and any other
        // gives "3 - 5 mars" with the month only on the end.
        if (d->pattern.startsWith(icu::UnicodeString("M")))
            return d->formatted(start) + " - " + formatC("%d", b.day);
        return formatC("%d", a.day) + " - " + d->formatted(end);
    }
    // Both ends fall on the same day, e.g. "Mar 3".
    return d->formatted(start);
}

int PeriodFormatter::year(const Date &date) const { return d->dayOf(date).year; }

} // namespace vistrel
