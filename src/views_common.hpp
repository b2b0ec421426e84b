// What the administration view modules share: the platform names they call, route arguments,
// record lookup, the audit event, the pool entry, error answers and how a view class is built.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace py = pybind11;

namespace views {

// Python names taken once, when a module loads, so that a missing one fails the load. They live in
// pybind11's once-only storage, which interpreter shutdown never tears down out of order.

// The names every view module takes.
struct Shared {
    py::object Response;
    py::object State;
    py::object Authenticator;
    py::object UserPermission;
};

inline py::object import_name(const char *module, const char *name) {
    return py::module_::import(module).attr(name);
}

inline const Shared &shared() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<Shared> storage;
    return storage
        .call_once_and_store_result([] {
            return Shared{
                import_name("rest_framework.response", "Response"),
                import_name("tolvan.core.util.State", "State"),
                import_name("tolvan.models", "Authenticator"),
                import_name("orbalt.models", "UserPermission"),
            };
        })
        .get_stored();
}

// The names the two view sets take besides; taking them takes the shared ones too.
struct Platform {
    py::object super;
    py::object get_object_or_404;
    py::object Q;
    py::object UNREACHABLE_DATABASE;
    py::object DatabaseError;
    py::object logger;
    py::object gettext;
    py::object HTTP_400_BAD_REQUEST;
    py::object HTTP_403_FORBIDDEN;
    py::object processUuid;
    py::object getTempEnv;
    py::object DEFAULT_THUMB_BASE64;
    py::object has_role_permission;
    py::object ChildCommonViewSet;
    py::object set_crud_event;
    py::object CREATE_ACTION;
    py::object READ_ACTION;
    py::object UPDATE_ACTION;
    py::object DELETE_ACTION;
};

inline const Platform &platform() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<Platform> storage;
    return storage
        .call_once_and_store_result([] {
            shared();
            auto status = py::module_::import("rest_framework.status");
            auto handlers = py::module_::import("orbalt.rest.handlers");
            return Platform{
                import_name("builtins", "super"),
                import_name("django.shortcuts", "get_object_or_404"),
                import_name("django.db.models", "Q"),
                import_name("orbalt.exceptions", "UNREACHABLE_DATABASE"),
                import_name("django.db", "DatabaseError"),
                import_name("logging", "getLogger")("orbalt.api.webui.views"),
                import_name("django.utils.translation", "gettext"),
                status.attr("HTTP_400_BAD_REQUEST"),
                status.attr("HTTP_403_FORBIDDEN"),
                import_name("tolvan.core.util.model", "processUuid"),
                import_name("tolvan.core.Environment", "Environment").attr("getTempEnv"),
                import_name("tolvan.core.ui.images", "DEFAULT_THUMB_BASE64"),
                import_name("orbalt.api.decorators", "has_role_permission"),
                import_name("orbalt.api.webui.views.common_viewset", "ChildCommonViewSet"),
                handlers.attr("set_crud_event"),
                handlers.attr("CREATE_ACTION"),
                handlers.attr("READ_ACTION"),
                handlers.attr("UPDATE_ACTION"),
                handlers.attr("DELETE_ACTION"),
            };
        })
        .get_stored();
}

inline py::object permission(const char *name) { return shared().UserPermission.attr(name); }

inline py::object state(const char *name) { return shared().State.attr(name); }

// The next element of a Python iterator, or a null object once it is exhausted.
inline py::object next_or_null(const py::object &iterator) {
    auto value = py::reinterpret_steal<py::object>(PyIter_Next(iterator.ptr()));
    if (!value && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return value;
}

// ---- route arguments ------------------------------------------------------------------------

// A route argument in lower case; a missing one counts as the empty string.
inline py::object lowered_arg(const py::dict &route_args, const char *name) {
    py::object value = route_args.attr("get")(name, "");
    return value.attr("lower")();
}

inline py::dict route_args_of(const py::object &view) { return view.attr("kwargs"); }

// ---- record lookup --------------------------------------------------------------------------

inline py::object find_domain(const py::object &domain_key) {
    return platform().get_object_or_404(shared().Authenticator, py::arg("uuid") = domain_key);
}

// The domain that the view's route names, looked up once a request: a listing needs it for its
// rows and again for its serializer. The view keeps it in `route_domain` with the key it was
// found by, so that other route arguments look it up again.
inline py::object route_domain(const py::object &view) {
    py::object domain_key = lowered_arg(route_args_of(view), "auth_uuid");
    py::object known = view.attr("route_domain");
    if (py::isinstance<py::tuple>(known)) {
        auto [known_key, domain] = known.cast<std::pair<py::object, py::object>>();
        if (known_key.equal(domain_key)) {
            return domain;
        }
    }
    py::object domain = find_domain(domain_key);
    view.attr("route_domain") = py::make_tuple(domain_key, domain);
    return domain;
}

// The group or user that the route names, inside the domain that the route names; 404 otherwise.
inline py::object find_record(const py::object &model, const py::dict &route_args) {
    py::object record_key = platform().processUuid(lowered_arg(route_args, "uuid"));
    return platform().get_object_or_404(model, py::arg("uuid") = record_key,
                                        py::arg("manager__uuid") = lowered_arg(route_args, "auth_uuid"));
}

// The record of a change, locked with the other rows that the change names, as the last committed
// change left it (ChildCommonViewSet.lock_change); 404 when that change deleted it.
inline py::object locked(const py::object &view, const py::object &record) {
    return view.attr("lock_change")(record);
}

// Rows whose named fields contain the search text, ignoring case: one OR of `icontains` lookups.
inline py::object search_rows(py::object rows, const py::object &search,
                              std::initializer_list<const char *> fields) {
    if (search.is_none() || py::len(search) == 0) {
        return rows;
    }
    py::object condition = py::none();
    for (const char *field : fields) {
        py::dict lookup;
        lookup[py::str(std::string(field) + "__icontains")] = search;
        py::object match = platform().Q(**lookup);
        condition = condition.is_none() ? match : (condition | match);
    }
    return rows.attr("filter")(condition);
}

// The search text of a listing request, or None.
inline py::object search_text(const py::object &view) {
    return view.attr("request").attr("query_params").attr("get")(view.attr("search_str"));
}

// ---- serializers ----------------------------------------------------------------------------

// A serializer of the view's `serializer_class` with the standard context and the route's domain
// ("" when the route names none).
inline py::object domain_serializer(const py::object &view, py::args args, py::kwargs kwargs) {
    kwargs["context"] = view.attr("get_serializer_context")();
    py::dict route_args = route_args_of(view);
    if (!route_args.contains("auth_uuid")) {
        kwargs["authenticator"] = "";
    } else {
        kwargs["authenticator"] = route_domain(view);
    }
    return view.attr("serializer_class")(*args, **kwargs);
}

inline py::dict request_context(const py::object &request) {
    py::dict context;
    context["request"] = request;
    return context;
}

// A key of serialized data, "" when it is missing.
inline py::object data_value(const py::object &data, const char *key) { return data.attr("get")(key, ""); }

// ---- audit ----------------------------------------------------------------------------------

// One audit event: the operator's own domain, the operator and its address, then the record.
inline void record_event(const py::object &request, const py::object &object_class,
                         const py::object &object_id, const py::object &object_type,
                         const py::object &object_name, const py::object &action) {
    py::object operator_user = request.attr("user");
    platform().set_crud_event(operator_user.attr("manager").attr("name"), operator_user.attr("name"),
                              request.attr("ip"), object_class, object_id, object_type, object_name, action);
}

inline py::object model_name(const py::object &view) { return view.attr("model").attr("__name__"); }

// The audit event of a serialized record of the view's model: its `id`, `type` and `name`, each ""
// when the serialized record lacks it.
inline void record_serialized_event(const py::object &request, const py::object &view, const py::object &data,
                                    const py::object &action) {
    record_event(request, model_name(view), data_value(data, "id"), data_value(data, "type"),
                 data_value(data, "name"), action);
}

// After a serializer stored a record: the audit event from the serialized record, then the
// record's own audit stamp and its domain's.
inline void audit_stored(const py::object &view, const py::object &request, const py::object &serializer,
                         const py::object &action) {
    record_serialized_event(request, view, serializer.attr("data"), action);
    py::object record = serializer.attr("instance");
    view.attr("_set_read_instance_audit")(record);
    view.attr("_set_update_parents_audit")(record.attr("manager"));
}

// The creation step of a group or user: stores it, then records the creation and stamps the
// record and its domain.
inline void store_creation(const py::object &view, const py::object &serializer) {
    serializer.attr("save")();
    audit_stored(view, view.attr("request"), serializer, platform().CREATE_ACTION);
}

// ---- answers --------------------------------------------------------------------------------

inline py::object answer(const py::object &body) { return shared().Response(body); }

// An error answer: one message as a bare JSON string.
inline py::object message_answer(const py::object &message, const py::object &status) {
    return shared().Response(message, py::arg("status") = status);
}

inline py::object translated(const char *message) { return platform().gettext(message); }

// The first message of a serializer's error map: the first entry's first message. Nested maps and
// lists are entered until a message is found.
inline py::object first_error_message(py::object errors) {
    while (py::isinstance<py::dict>(errors) || py::isinstance<py::list>(errors)) {
        py::object entries = py::isinstance<py::dict>(errors) ? errors.attr("values")() : errors;
        errors = next_or_null(py::iter(entries));
        if (!errors) {
            return py::str("");
        }
    }
    return errors;
}

// ---- change ---------------------------------------------------------------------------------

// Changes a group or user of a domain with the whole body, validated as a whole record: an invalid
// body is answered 400 with its first message alone; a valid one is stored, recorded and stamped.
inline py::object store_change(const py::object &view, const py::object &request, const py::object &record) {
    py::object serializer =
        view.attr("get_serializer")(py::arg("instance") = record, py::arg("data") = request.attr("data"),
                                    py::arg("context") = request_context(request));
    if (!py::bool_(serializer.attr("is_valid")())) {
        return message_answer(first_error_message(serializer.attr("errors")),
                              platform().HTTP_400_BAD_REQUEST);
    }
    serializer.attr("save")();
    audit_stored(view, request, serializer, platform().UPDATE_ACTION);
    return answer(serializer.attr("data"));
}

// ---- deletion -------------------------------------------------------------------------------

// A deletion that failed in the database: logged with its traceback, answered without the
// database's own text (tables, constraints, keys).
inline py::object failed_deletion(const py::error_already_set &error, const py::object &object_class,
                                  const py::object &object_id) {
    py::object traceback = error.trace() ? error.trace() : py::none();
    py::tuple exc_info = py::make_tuple(error.type(), error.value(), traceback);
    platform().logger.attr("error")("The deletion of %s %s failed in the database", object_class, object_id,
                                    py::arg("exc_info") = exc_info);
    return message_answer(translated("The record could not be deleted."), platform().HTTP_400_BAD_REQUEST);
}

// Deletes a group or user of a domain: the domain's audit stamp and the record's own `delete`,
// then the deletion event, with the values read before the record went. An ordinary error on the
// way is answered 400 with its message, a database error 400 without it; no deletion event is
// recorded.
inline py::object delete_record(const py::object &view, const py::object &request, const py::object &record,
                                const py::object &object_type) {
    py::object object_class = py::type::of(record).attr("__name__");
    py::object object_id = record.attr("uuid");
    py::object object_name = record.attr("name");
    try {
        view.attr("_set_update_parents_audit")(record.attr("manager"));
        record.attr("delete")();
    } catch (py::error_already_set &error) {
        // A deadlock or a database out of reach is the server's failure: the web layer answers it.
        if (!error.matches(PyExc_Exception) || error.matches(platform().UNREACHABLE_DATABASE)) {
            throw;
        }
        if (error.matches(platform().DatabaseError)) {
            return failed_deletion(error, object_class, object_id);
        }
        return message_answer(py::str(error.value()), platform().HTTP_400_BAD_REQUEST);
    }
    record_event(request, object_class, object_id, object_type, object_name, platform().DELETE_ACTION);
    return answer(py::str("deleted"));
}

// ---- pool entry -----------------------------------------------------------------------------

// The pool entries of one answer. Each pool's services are counted while its entry is built, one
// count query each; the state texts are translated once for the answer.
class PoolEntries {
  public:
    py::dict entry(py::handle pool) {
        py::dict entry;
        entry["id"] = pool.attr("uuid");
        entry["name"] = pool.attr("name");
        py::object image = pool.attr("image");
        entry["thumb"] = image.is_none() ? platform().DEFAULT_THUMB_BASE64 : image.attr("thumb64");
        entry["user_services_count"] = services_in_use(pool).attr("count")();
        entry["state"] = state_text(py::bool_(pool.attr("isRestrained")()));
        return entry;
    }

  private:
    // A pool's services that are counted: those neither removed nor in error.
    static py::object services_in_use(py::handle pool) {
        return pool.attr("userServices")
            .attr("exclude")(py::arg("state__in") = py::make_tuple(state("REMOVED"), state("ERROR")));
    }

    const py::object &state_text(bool restrained) {
        py::object &text = restrained ? with_errors_ : ok_;
        if (!text) {
            text = translated(restrained ? "With errors" : "Ok");
        }
        return text;
    }

    py::object ok_;
    py::object with_errors_;
};

// The entries of the pools that `pools` yields, in its order.
inline py::list pool_entries(const py::object &pools) {
    PoolEntries entries_of_answer;
    py::list entries;
    for (py::handle pool : pools) {
        entries.append(entries_of_answer.entry(pool));
    }
    return entries;
}

// ---- the module's own objects ---------------------------------------------------------------

// What a view module keeps of itself once it has loaded: the module, and the view class through
// which its operations reach the inherited ones.
struct OwnObjects {
    py::object module;
    py::object view_class;
};

using OwnSlot = py::gil_safe_call_once_and_store<OwnObjects>;

// The module function `name` as the module's namespace holds it now, as a Python function reaches
// its module's globals: one replaced there is the one called.
inline py::object module_function(OwnSlot &own, const char *name) {
    return own.get_stored().module.attr(name);
}

// ---- building the view class ----------------------------------------------------------------

// The inherited operation `name` of `view`, reached through super(view_class, view).
inline py::object inherited(OwnSlot &own, const py::object &view, const char *name) {
    return platform().super(own.get_stored().view_class, view).attr(name);
}

// An operation of the class: its name, the callable that carries its names, and whether the
// class must make that callable bind as a method (a guard's Python function binds by itself).
struct Operation {
    const char *name;
    py::object callable;
    bool binds_itself;
};

// A hook of the class: a C++ function that binds as a method. `extra` may name its arguments
// (`py::arg`), so that they can be given by name and no others are accepted. A pybind11 function
// cannot take another `__qualname__`, so the hook is a `functools.partial` of it, which can, and
// which the class makes bind as a method.
template <typename Function, typename... Extra>
Operation hook(const char *name, Function &&function, const Extra &...extra) {
    py::object method = py::cpp_function(std::forward<Function>(function), py::name(name),
                                         py::is_method(py::none()), extra...);
    py::object body = method.attr("__func__");
    py::object functools = py::module_::import("functools");
    py::object callable = functools.attr("partial")(body);
    functools.attr("update_wrapper")(callable, body);
    return {name, callable, false};
}

// A routed operation: the web layer's permission guard around a C++ function; `extra` as for `hook`.
template <typename Function, typename... Extra>
Operation guarded(const char *name, const char *permission_name, const char *doc, Function &&function,
                  const Extra &...extra) {
    py::cpp_function body(std::forward<Function>(function), py::name(name), py::doc(doc), extra...);
    return {name, platform().has_role_permission(permission(permission_name))(body), true};
}

// A callable that binds as a method when it is an attribute of a class, as functions do.
inline py::object bound_as_method(const py::object &callable) {
    auto method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(callable.ptr()));
    if (!method) {
        throw py::error_already_set();
    }
    return method;
}

// Calls the base's metaclass with the name, the bases and a namespace holding the documentation,
// the class attributes and the operations; each operation gets the qualified name <Class>.<name>
// and the module's name. The module keeps itself and the class in `own`.
inline void build_class(py::module_ &module, OwnSlot &own, const char *name, const py::object &base,
                        const char *doc,
                        std::initializer_list<std::pair<const char *, py::object>> attributes,
                        std::initializer_list<Operation> operations) {
    py::dict namespace_;
    namespace_["__module__"] = module.attr("__name__");
    namespace_["__qualname__"] = name;
    namespace_["__doc__"] = doc;
    for (const auto &attribute : attributes) {
        namespace_[attribute.first] = attribute.second;
    }
    for (const Operation &operation : operations) {
        operation.callable.attr("__qualname__") = std::string(name) + "." + operation.name;
        operation.callable.attr("__module__") = module.attr("__name__");
        namespace_[operation.name] =
            operation.binds_itself ? operation.callable : bound_as_method(operation.callable);
    }
    py::object metaclass = py::type::of(base);
    py::object view_class = metaclass(name, py::make_tuple(base), namespace_);
    module.attr(name) = view_class;
    own.call_once_and_store_result([&] { return OwnObjects{module, view_class}; });
}

}  // namespace views
