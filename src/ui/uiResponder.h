// Root of the view layer's classes: each class names itself and lists its declared properties,
// so the class chain can be described at run time.
#pragma once
#include <string>
#include <vector>

namespace corva {

struct ClassDescription {
  const char* name;
  std::vector<const char*> properties;
  const ClassDescription* super;  // nullptr above the root responder
};

#define CORVA_DECLARE_CLASS(Name)                                      \
  static const ::corva::ClassDescription& staticClassDescription();    \
  const ::corva::ClassDescription& classDescription() const override { \
    return staticClassDescription();                                   \
  }

#define CORVA_DEFINE_CLASS(Name, Super, ...)                        \
  const ::corva::ClassDescription& Name::staticClassDescription() { \
    static const ::corva::ClassDescription d{                       \
        #Name, {__VA_ARGS__}, &Super::staticClassDescription()};    \
    return d;                                                       \
  }

class UIResponder {
 public:
  virtual ~UIResponder() = default;
  static const ClassDescription& staticClassDescription();
  virtual const ClassDescription& classDescription() const { return staticClassDescription(); }
  std::string className() const { return classDescription().name; }
  // True when this object's class is `name` or derives from it.
  bool isKindOf(const std::string& name) const;
};

}  // namespace corva
