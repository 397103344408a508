/*
 * Turns filter names into descriptors through a registry built once, on first use, from
 * builtinFilterDescriptors. A Filter keeps its inputs by key in values_, checked against the
 * descriptor's ParamSpec table when stored. outputImage passes the descriptor and those values to
 * the descriptor's build function through FilterInputs, which falls back to the table's defaults
 * for inputs left unset.
 */
#include "platform/image/Filter.h"

#include "platform/base/Log.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace vistrel {

const char *paramTypeName(ParamType t)
{
    switch (t) {
    case ParamType::Number: return "number";
    case ParamType::Vector: return "vector";
    case ParamType::Color: return "color";
    case ParamType::Image: return "image";
    case ParamType::Transform: return "transform";
    }
    // Reached only for a value outside the enum; leaving out a default case lets the compiler warn
    // when an enumerator is missing.
    return "?";
}

const ParamSpec *FilterDescriptor::param(std::string_view key) const
{
    // Linear scan over the table; the first entry with the key wins.
    for (const ParamSpec &p : params)
        if (p.key == key)
            return &p;
    return nullptr;
}

namespace {
// A static unset value, so value() can return a reference even for a key that is not in the table.
const FilterValue kUnset;

const std::unordered_map<std::string_view, const FilterDescriptor *> &registry()
{
    // A function-local static, so it is built exactly once and thread-safely on the first call.
    // Its keys view the descriptors' name strings, and emplace keeps the first descriptor when two
    // share a name.
    static const auto map = [] {
        std::unordered_map<std::string_view, const FilterDescriptor *> m;
        for (const FilterDescriptor *d : builtinFilterDescriptors())
            m.emplace(d->name, d);
        return m;
    }();
    return map;
}
} // namespace

// Looks up the stored value first, then the table default, then kUnset; a stored unset value also
// falls through to the default.
const FilterValue &FilterInputs::value(std::string_view key) const
{
    auto it = values_.find(key);
    if (it != values_.end() && it->second.isSet())
        return it->second;
    if (const ParamSpec *p = d_.param(key))
        return p->defaultValue;
    return kUnset;
}

bool FilterInputs::isSet(std::string_view key) const
{
    auto it = values_.find(key);
    return it != values_.end() && it->second.isSet();
}

Image FilterInputs::image(std::string_view key) const
{
    const FilterValue &v = value(key);
    // Each typed reader returns its fallback, not an exception, when the value is unset or holds
    // another type.
    return v.hasType(ParamType::Image) ? v.image() : Image();
}

double FilterInputs::number(std::string_view key) const
{
    const FilterValue &v = value(key);
    return v.hasType(ParamType::Number) ? v.number() : 0.0;
}

Vector FilterInputs::vector(std::string_view key) const
{
    const FilterValue &v = value(key);
    return v.hasType(ParamType::Vector) ? v.vector() : Vector();
}

Color FilterInputs::color(std::string_view key) const
{
    const FilterValue &v = value(key);
    return v.hasType(ParamType::Color) ? v.color() : Color(0, 0, 0, 1);
}

AffineTransform FilterInputs::transform(std::string_view key) const
{
    const FilterValue &v = value(key);
    return v.hasType(ParamType::Transform) ? v.transform() : AffineTransform();
}

Filter::Filter(const FilterDescriptor *descriptor) : descriptor_(descriptor) {}

Filter::~Filter() = default;

std::shared_ptr<Filter> Filter::filterWithName(std::string_view name)
{
    auto it = registry().find(name);
    if (it == registry().end()) {
        Log::logf("image: no filter named \"%.*s\"", int(name.size()), name.data());
        return nullptr;
    }
    // Built with new, since the constructor is protected and make_shared could not reach it.
    return std::shared_ptr<Filter>(new Filter(it->second));
}

std::vector<std::string> Filter::filterNames()
{
    std::vector<std::string> names;
    for (const FilterDescriptor *d : builtinFilterDescriptors())
        names.push_back(d->name);
    // Plain std::string ordering, so names sort by byte value and upper case comes before lower
    // case.
    std::sort(names.begin(), names.end());
    return names;
}

Image Filter::apply(std::string_view name, std::initializer_list<std::pair<std::string_view, FilterValue>> inputs)
{
    auto f = filterWithName(name);
    if (!f)
        return {};
    f->setDefaults();
    // A bad key or type throws std::invalid_argument out of apply itself.
    for (const auto &[key, value] : inputs)
        f->setValueForKey(value, key);
    return f->outputImage();
}

void Filter::setValueForKey(const FilterValue &value, std::string_view key)
{
    const ParamSpec *p = descriptor_->param(key);
    if (!p)
        throw std::invalid_argument(descriptor_->name + ": no input named " + std::string(key));
    // An unset value passes this check and is stored as unset, so value() later reads it as the
    // table default.
    if (value.isSet() && !value.hasType(p->type))
        throw std::invalid_argument(descriptor_->name + ": " + std::string(key) + " takes a " +
                                    paramTypeName(p->type));
    // An image input set to none is the same as unset.
    if (p->type == ParamType::Image && value.isSet() && value.image().isNull()) {
        // Erasing keeps isSet() false for a none image, matching a key that was never set.
        values_.erase(std::string(key));
        return;
    }
    values_.insert_or_assign(std::string(key), value);
}

FilterValue Filter::valueForKey(std::string_view key) const
{
    // Checked before the table so that "outputImage" works without having a parameter entry.
    if (key == "outputImage")
        return outputImage();
    if (!descriptor_->param(key))
        throw std::invalid_argument(descriptor_->name + ": no input named " + std::string(key));
    auto it = values_.find(key);
    // Returns only what was stored; it does not fall back to the default.
    return it == values_.end() ? FilterValue() : it->second;
}

void Filter::setDefaults()
{
    for (const ParamSpec &p : descriptor_->params)
        if (p.defaultValue.isSet())
            values_.insert_or_assign(p.key, p.defaultValue);
}

Image Filter::outputImage() const
{
    if (!descriptor_->build)
        return {};
    // FilterInputs holds references to values_, so it is valid only for the duration of the build
    // call.
    return descriptor_->build(FilterInputs(*descriptor_, values_));
}

} // namespace vistrel
