#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace tendra {

// A state slice is a plain value struct owned by one folder:
//   struct ShiftsSlice {
//       static constexpr std::string_view kName = "shifts";
//       int version = 1;      // bumped when the stored shape changes
//       ...fields...
//   };
// with to_json/from_json found by argument-dependent lookup. A default-constructed value is
// the slice's initial state. from_json must accept partial objects (missing members keep
// their defaults), which NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT provides.
template <class S>
concept Slice = std::default_initializable<S> && std::copyable<S> && requires(const S& s, nlohmann::json& j) {
    { S::kName } -> std::convertible_to<std::string_view>;
    { s.version } -> std::convertible_to<int>;
    nlohmann::to_json(j, s);
    nlohmann::from_json(std::as_const(j), std::declval<S&>());
};

class Store : public QObject {
    Q_OBJECT
public:
    explicit Store(QObject* parent = nullptr) : QObject(parent) {}

    template <Slice S>
    void registerSlice(S initial = S{}) {
        const std::string name(S::kName);
        auto holder = std::make_unique<Holder<S>>(name, std::move(initial));
        m_byName[name] = holder.get();
        m_order.push_back(name);
        m_slices[std::type_index(typeid(S))] = std::move(holder);
    }

    template <Slice S>
    bool has() const {
        return m_slices.contains(std::type_index(typeid(S)));
    }

    template <Slice S>
    const S& get() const {
        return holder<S>().value;
    }

    // Applies `fn(S&)` to the slice and announces the change (unless the value compares equal).
    template <Slice S, class F>
    void update(F&& fn) {
        auto& h = holder<S>();
        if (m_sealed) return;
        if constexpr (std::equality_comparable<S>) {
            S next = h.value;
            std::forward<F>(fn)(next);
            if (next == h.value) return;
            h.value = std::move(next);
        } else {
            std::forward<F>(fn)(h.value);
        }
        Q_EMIT sliceChanged(QString::fromStdString(h.name));
    }

    template <Slice S>
    void set(S value) {
        update<S>([&](S& s) { s = std::move(value); });
    }

    // Calls `fn(const S&)` whenever the slice changes, for as long as `context` lives.
    template <Slice S, class F>
    QMetaObject::Connection observe(QObject* context, F fn) {
        const QString name = QString::fromUtf8(S::kName.data(), static_cast<qsizetype>(S::kName.size()));
        return connect(this, &Store::sliceChanged, context, [this, name, fn = std::move(fn)](const QString& changed) {
            if (changed == name) fn(get<S>());
        });
    }

    QStringList sliceNames() const;
    // The whole state: one member per slice, by name.
    nlohmann::json toJson() const;
    nlohmann::json sliceJson(std::string_view name) const;
    nlohmann::json defaultJson(std::string_view name) const;
    // Replaces a slice from JSON; a value that does not convert leaves the default (logged).
    void setSliceJson(std::string_view name, const nlohmann::json& value);
    // Every slice back to its initial value (sign-out).
    void resetAll();
    // From now on every change is ignored: after sign-out the state stays at its initial values
    // whatever work still running tries to write.
    void seal() { m_sealed = true; }
    bool sealed() const { return m_sealed; }

Q_SIGNALS:
    void sliceChanged(const QString& name);

private:
    struct Base {
        explicit Base(std::string n) : name(std::move(n)) {}
        virtual ~Base() = default;
        virtual nlohmann::json toJson() const = 0;
        virtual nlohmann::json defaultJson() const = 0;
        virtual void fromJson(const nlohmann::json& value) = 0;
        virtual void reset() = 0;
        std::string name;
    };
    template <class S>
    struct Holder final : Base {
        Holder(std::string n, S init) : Base(std::move(n)), value(init), initial(std::move(init)) {}
        nlohmann::json toJson() const override { return value; }
        nlohmann::json defaultJson() const override { return initial; }
        void fromJson(const nlohmann::json& j) override {
            S next = initial;
            nlohmann::from_json(j, next);
            value = std::move(next);
        }
        void reset() override { value = initial; }
        S value;
        S initial;
    };

    template <class S>
    Holder<S>& holder() const {
        auto it = m_slices.find(std::type_index(typeid(S)));
        if (it == m_slices.end()) throw std::logic_error("state slice not registered: " + std::string(S::kName));
        return static_cast<Holder<S>&>(*it->second);
    }
    Base* byName(std::string_view name) const;

    std::unordered_map<std::type_index, std::unique_ptr<Base>> m_slices;
    std::unordered_map<std::string, Base*> m_byName;
    std::vector<std::string> m_order;
    bool m_sealed = false;
};

}  // namespace tendra
