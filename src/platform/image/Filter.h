#pragma once
// Filters made by their Core Image names ("CIGaussianBlur"), taking inputs by the same keys
// ("inputImage", "inputRadius", ...) with the same defaults, and answering an "outputImage".
//
//     auto blur = Filter::filterWithName("CIGaussianBlur");
//     blur->setDefaults();
//     blur->setValueForKey(image, "inputImage");
//     blur->setValueForKey(4.0, "inputRadius");
//     Image out = blur->outputImage();
//
// or in one call: Filter::apply("CIGaussianBlur", {{"inputImage", image}, {"inputRadius", 4.0}}).
//
// ───────────────────────── How to add a filter ─────────────────────────
// One filter per file, src/platform/image/filters/<CoreImageName>.cpp (the build finds every
// filters/CI*.cpp and registers it; helpers shared by several filters go in filters/ under a name
// not starting with "CI"). The file has, in this order:
//   1. state: the node class (derive from ImageNode, or from PointwiseNode for per-pixel colour
//      work), its members being the filter's parameters, fixed at construction;
//   2. the region function: render(state, out) writes every pixel of out.rect, reading inputs
//      only through drawInput() over needRect(); no locks, no static mutable data, temporaries in
//      ScratchBuffer; plus needRect()/extent when the filter reads around a pixel or moves pixels;
//   3. build: `Image build(const FilterInputs &in)`: reads the inputs (in.image(key),
//      in.number(key), ...: unset inputs read as their defaults), checks them (none image -> return
//      Image(); a bad value -> log one line naming the filter, return Image()), makes the node;
//   4. the table: VISTREL_FILTER(<CoreImageName>) { static const FilterDescriptor d{name,
//      {{key, type, default, meaning}, ...}, build}; return d; }
//      setDefaults() and the type checks of setValueForKey() come from this table.
// Pixels are premultiplied RGBA floats, sRGB-encoded (no linearisation); colour formulas that are
// stated on straight colour use PointwiseNode's unpremultiplied mode. Angles are radians. Tests:
// a table of cases (input pixels, inputs, expected pixels and extent, tolerance) per filter under
// tests/platform/image/ (see filters_test.cpp and support/PixelFixtures.h); the table check in
// engine_test.cpp runs over every registered filter.
// ─────────────────────────────────────────────────────────────────────────
//
// Thread safety: a Filter object is used by one thread at a time; the images it makes may be
// used anywhere. The registry is built once and then only read.
#include "platform/image/FilterValue.h"
#include "platform/image/Image.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistrel {

struct ParamSpec {
    std::string key;
    ParamType type;
    FilterValue defaultValue; // unset: no default (images; colours and transforms without one)
    std::string meaning;
};

class FilterInputs;
using FilterBuild = Image (*)(const FilterInputs &);

struct FilterDescriptor {
    std::string name;
    std::vector<ParamSpec> params;
    FilterBuild build = nullptr;

    const ParamSpec *param(std::string_view key) const;
};

// Read access to a filter's inputs for its build function. Unset inputs read as the table's
// default; an unset input without default reads as none / zero / identity.
class FilterInputs {
public:
    FilterInputs(const FilterDescriptor &d, const std::map<std::string, FilterValue, std::less<>> &values)
        : d_(d), values_(values)
    {
    }
    const FilterValue &value(std::string_view key) const;
    Image image(std::string_view key) const;
    double number(std::string_view key) const;
    Vector vector(std::string_view key) const;
    Color color(std::string_view key) const;
    AffineTransform transform(std::string_view key) const;
    bool isSet(std::string_view key) const;
    const std::string &filterName() const { return d_.name; }

private:
    const FilterDescriptor &d_;
    const std::map<std::string, FilterValue, std::less<>> &values_;
};

class Filter {
public:
    // A new filter with no inputs set; null (and a log line) for an unknown name.
    static std::shared_ptr<Filter> filterWithName(std::string_view name);
    // The names of every registered filter, sorted.
    static std::vector<std::string> filterNames();
    // setDefaults, the given inputs, outputImage. Unknown names give none.
    static Image apply(std::string_view name,
                       std::initializer_list<std::pair<std::string_view, FilterValue>> inputs);

    virtual ~Filter();

    const std::string &name() const { return descriptor_->name; }
    // Stores an input. An unknown key or a value of the wrong type is misuse: std::invalid_argument.
    virtual void setValueForKey(const FilterValue &value, std::string_view key);
    // The stored input ("outputImage" answers outputImage()); unset inputs give an unset value.
    virtual FilterValue valueForKey(std::string_view key) const;
    // Every input with a default gets it; inputs without one keep their value.
    virtual void setDefaults();
    virtual Image outputImage() const;
    // The parameter table.
    const std::vector<ParamSpec> &attributes() const { return descriptor_->params; }
    const FilterDescriptor &descriptor() const { return *descriptor_; }

protected:
    explicit Filter(const FilterDescriptor *descriptor);
    const std::map<std::string, FilterValue, std::less<>> &values() const { return values_; }

private:
    const FilterDescriptor *descriptor_;
    std::map<std::string, FilterValue, std::less<>> values_;
};

// Registered filters (generated list of filters/CI*.cpp).
const std::vector<const FilterDescriptor *> &builtinFilterDescriptors();

} // namespace vistrel

// Defines the descriptor function of one filter; NAME is the Core Image name and the file's name.
#define VISTREL_FILTER(NAME) const ::vistrel::FilterDescriptor &vistrelFilter_##NAME()
