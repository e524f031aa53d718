// Matching entry names against Multics star names.
//
// The star name is read into a sequence of elements, then matched against
// the name character by character, each (element, position) pair tried at
// most once, so that no star name takes more than its length times the
// name's length steps.
#include "starname.h"

#include <vector>

namespace {

enum class Element {
    literal,             // one character as it is
    one,                 // "?": one character but "."
    within_component,    // "*": characters but "."
    anything,            // "**" inside a component: any characters
    leading_components,  // "**." at the start or ".**." inside: none, or whole components with their "."
    trailing_components, // ".**" at the end: none, or "." and whole components
};

struct Step {
    Element kind;
    char c = 0;
};

std::string_view without_trailing_blanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The components of s, split at ".".
std::vector<std::string_view> components(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        s.remove_prefix(dot + 1);
    }
}

void add_component(std::vector<Step>& steps, std::string_view component) {
    for (size_t i = 0; i < component.size(); i++) {
        if (component[i] == '?') {
            steps.push_back({Element::one});
        } else if (component[i] == '*' && i + 1 < component.size() && component[i + 1] == '*') {
            steps.push_back({Element::anything});
            i++;
        } else if (component[i] == '*') {
            steps.push_back({Element::within_component});
        } else {
            steps.push_back({Element::literal, component[i]});
        }
    }
}

// A component "**" alone takes the "." that joins it to the next component
// (or, as the last one, the "." before it), so that it may match nothing.
std::vector<Step> steps_of(std::string_view star_name) {
    std::vector<std::string_view> parts;
    for (std::string_view part : components(star_name))
        if (part != "**" || parts.empty() || parts.back() != "**") parts.push_back(part);  // "**.**" is "**"
    std::vector<Step> steps;
    if (parts.size() == 1 && parts[0] == "**") return {{Element::anything}};
    for (size_t i = 0; i < parts.size(); i++) {
        const bool last = i + 1 == parts.size();
        if (parts[i] == "**") {
            if (last) {
                steps.pop_back();  // the "." before it
                steps.push_back({Element::trailing_components});
            } else {
                steps.push_back({Element::leading_components});
            }
            continue;
        }
        add_component(steps, parts[i]);
        if (!last) steps.push_back({Element::literal, '.'});
    }
    return steps;
}

class Matcher {
public:
    Matcher(const std::vector<Step>& steps, std::string_view name)
        : steps_(steps), name_(name), tried_((steps.size() + 1) * (name.size() + 1), false) {}

    bool matches(size_t step, size_t at) {
        if (step == steps_.size()) return at == name_.size();
        std::vector<bool>::reference tried = tried_[step * (name_.size() + 1) + at];
        if (tried) return false;  // tried before, and it failed (a success ends the search)
        tried = true;
        const size_t n = name_.size();
        switch (steps_[step].kind) {
        case Element::literal:
            return at < n && name_[at] == steps_[step].c && matches(step + 1, at + 1);
        case Element::one:
            return at < n && name_[at] != '.' && matches(step + 1, at + 1);
        case Element::within_component:
            for (size_t end = at;; end++) {
                if (matches(step + 1, end)) return true;
                if (end == n || name_[end] == '.') return false;
            }
        case Element::anything:
            for (size_t end = at; end <= n; end++)
                if (matches(step + 1, end)) return true;
            return false;
        case Element::leading_components:
            if (matches(step + 1, at)) return true;
            for (size_t end = at + 1; end <= n; end++)
                if (name_[end - 1] == '.' && matches(step + 1, end)) return true;
            return false;
        case Element::trailing_components:
            return at == n || (name_[at] == '.' && matches(step + 1, n));
        }
        return false;
    }

private:
    const std::vector<Step>& steps_;
    std::string_view name_;
    std::vector<bool> tried_;
};

}  // namespace

bool is_star_name(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

bool is_valid_star_name(std::string_view name) { return name.find("***") == std::string_view::npos; }

bool star_name_matches(std::string_view star_name, std::string_view name) {
    const std::vector<Step> steps = steps_of(without_trailing_blanks(star_name));
    const std::string_view entry_name = without_trailing_blanks(name);
    Matcher matcher(steps, entry_name);
    return matcher.matches(0, 0);
}

bool ends_in_star_name(std::string_view path) {
    const size_t last = path.rfind('>');
    return is_star_name(last == std::string_view::npos ? path : path.substr(last + 1));
}

std::string_view directory_of_star_path(std::string_view path) {
    const size_t last = path.rfind('>');
    if (last == std::string_view::npos) return std::string_view();
    return path.substr(0, last == 0 ? 1 : last);
}
