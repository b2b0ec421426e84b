// orbalt.api.webui.views.pellam: the groups of one authentication domain.
#include <Python.h>
#include <datetime.h>

#include <cmath>
#include <cstdlib>

#include "views_common.hpp"

namespace {

using views::platform;

// ---- documentation texts --------------------------------------------------------------------

const char *const CLASS_DOC =
    "list:\n"
    "Список всех доступных групп домена аутентификации.\n"
    "\n"
    "create:\n"
    "Создание группы домена аутентификации.\n"
    "Для просмотра доступных типов домена аутентификации обратитесь по следующему пути: "
    "/api/webui/authenticatiors/[uuid]/groups/types\n"
    "\n"
    "gui:\n"
    "Спецификация полей GUI определенного типа для группы домена аутентификации.";

const char *const RETRIEVE_DOC = "Получить информацию о группе домена аутентификации.";
const char *const UPDATE_DOC = "Обновить группу домена аутентификации.";
const char *const DELETE_DOC = "Удалить группу домена аутентификации.";
const char *const TYPES_DOC = "Получение списка доступных типов групп домена аутентификации.";
const char *const USERS_DOC = "Получение списка пользователей группы.";
const char *const POOLS_DOC = "Получение списка рабочих мест группы.";

// ---- the group kinds ------------------------------------------------------------------------

// The kinds are named in Russian and go out untranslated.
struct GroupType {
    const char *type;
    const char *name;
    const char *description;
};

const GroupType GROUP_TYPES[] = {
    {"group", "Группа", "Группа"},
    {"meta", "Метагруппа", "Метагруппа"},
};

// ---- Python names only this module uses -----------------------------------------------------

struct GroupNames {
    py::object Group;
    py::object AuthGroupSerializer;
    py::object GroupUI;
    py::object MetaGroupUI;
};

const GroupNames &group_names() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<GroupNames> storage;
    return storage
        .call_once_and_store_result([] {
            return GroupNames{
                views::import_name("tolvan.models", "Group"),
                views::import_name("orbalt.api.webui.serializers", "AuthGroupSerializer"),
                views::import_name("orbalt.rest.helpers", "GroupUI"),
                views::import_name("orbalt.rest.helpers", "MetaGroupUI"),
            };
        })
        .get_stored();
}

// ---- group walks ----------------------------------------------------------------------------

// Shared by both walks: the given groups are not touched until the first element is asked for.
// Each walk says, through `enter`, what one group stands for: itself, or a relation to walk.
class GroupWalk {
  public:
    explicit GroupWalk(py::object groups) : groups_(std::move(groups)) {}
    virtual ~GroupWalk() = default;

    py::object next() {
        for (;;) {
            if (py::object element = next_inner()) {
                return element;
            }
            py::object group = next_group();
            if (!group) {
                throw py::stop_iteration();
            }
            if (py::object element = enter(group)) {
                return element;
            }
        }
    }

  protected:
    // The group itself as the next element, or a null object after `walk_relation` was called.
    virtual py::object enter(const py::object &group) = 0;

    void walk_relation(const py::object &relation) { inner_ = py::iter(relation.attr("all")()); }

  private:
    // The next of the given groups, or a null object at the end.
    py::object next_group() {
        if (!group_iterator_) {
            group_iterator_ = py::iter(groups_);
        }
        return views::next_or_null(group_iterator_);
    }

    // The next element of the relation being walked, or a null object when there is none.
    py::object next_inner() {
        if (!inner_) {
            return py::object();
        }
        py::object value = views::next_or_null(inner_);
        if (!value) {
            inner_ = py::object();
        }
        return value;
    }

    py::object groups_;
    py::object group_iterator_;
    py::object inner_;
};

// The plain groups that the given groups stand for: a meta group by its member groups, one level deep.
class GroupsFromMeta : public GroupWalk {
  public:
    using GroupWalk::GroupWalk;

  protected:
    py::object enter(const py::object &group) override {
        if (!py::bool_(group.attr("is_meta"))) {
            return group;
        }
        walk_relation(group.attr("groups"));
        return py::object();
    }
};

// The service pools assigned to the given groups, group after group, repeats kept.
class PoolsForGroups : public GroupWalk {
  public:
    using GroupWalk::GroupWalk;

  protected:
    py::object enter(const py::object &group) override {
        walk_relation(group.attr("deployedServices"));
        return py::object();
    }
};

// A walk as the Python iterator that the module functions give.
template <typename Walk>
py::object walk(py::object groups) {
    return py::cast(Walk(std::move(groups)));
}

// The iterator type's name has a leading underscore: the module's interface is the function.
template <typename Walk>
void define_walk(py::module_ &module, const char *class_name, const char *function_name) {
    py::class_<Walk>(module, class_name)
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Walk::next);
    module.def(function_name, &walk<Walk>, py::arg("groups"));
}

// ---- the module and its class, kept once it has loaded ---------------------------------------

PYBIND11_CONSTINIT views::OwnSlot own;

// ---- operations, in the order the class declares them ---------------------------------------

// The domain's groups, plain and meta, narrowed by the search text; not yet evaluated.
py::object get_queryset(py::object self) {
    py::object domain = views::route_domain(self);
    py::object groups = domain.attr("groups").attr("all")();
    return views::search_rows(groups, views::search_text(self), {"name", "comments"});
}

py::object retrieve(py::object self, py::object request, py::args, py::kwargs kwargs) {
    py::object group = views::find_record(self.attr("model"), kwargs);
    py::object serializer =
        self.attr("get_serializer")(group, py::arg("context") = views::request_context(request));
    py::object data = serializer.attr("data");
    views::record_serialized_event(request, self, data, platform().READ_ACTION);
    return views::answer(data);
}

py::object gui(py::object self, py::object request, py::args args, py::kwargs kwargs) {
    return views::inherited(own, self, "gui")(request, *args, **kwargs);
}

// The form of the kind that `group_type` names: the plain group form for DATA_TYPE_GROUP, the meta
// group form for anything else, missing or unknown kinds included.
py::object get_gui_params(py::object, py::kwargs kwargs) {
    py::object domain_key = views::lowered_arg(kwargs, "auth_uuid");
    py::object group_type = views::lowered_arg(kwargs, "group_type");
    py::object domain = views::find_domain(domain_key);
    py::object environment = platform().getTempEnv();
    bool plain = group_type.equal(group_names().Group.attr("DATA_TYPE_GROUP"));
    py::object form_class = plain ? group_names().GroupUI : group_names().MetaGroupUI;
    return form_class.attr("guiDescription")(form_class(environment, domain));
}

py::object create(py::object self, py::object request, py::args args, py::kwargs kwargs) {
    return views::inherited(own, self, "create")(request, *args, **kwargs);
}

// A change validates the whole group; an invalid body is answered with its first message alone.
py::object update(py::object self, py::object request, py::args, py::kwargs kwargs) {
    py::object group = views::locked(self, views::find_record(self.attr("model"), kwargs));
    return views::store_change(self, request, group);
}

// The deletion is recorded only once the group is gone, so the audit trail never shows a
// deletion that failed.
py::object delete_group(py::object self, py::object request, py::args, py::kwargs kwargs) {
    py::object group = views::locked(self, views::find_record(self.attr("model"), kwargs));
    return views::delete_record(self, request, group, group.attr("get_data_type")());
}

// The kinds are the same for every domain, so the domain is not looked up.
py::object get_types(py::object, py::object, py::object) {
    py::list types;
    for (const GroupType &kind : GROUP_TYPES) {
        py::dict entry;
        entry["name"] = kind.name;
        entry["type"] = kind.type;
        entry["description"] = kind.description;
        entry["icon"] = "";
        types.append(entry);
    }
    return views::answer(types);
}

// A group's own users as value rows: the user's id, then the fields of a member entry.
py::object member_rows(py::handle group) {
    return group.attr("users").attr("values_list")("id", "uuid", "name", "real_name", "state", "last_access");
}

// The keys of a member entry, made once rather than for every entry of a large listing.
struct MemberKeys {
    py::str id, name, real_name, state, last_access;
};

const MemberKeys &member_keys() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<MemberKeys> storage;
    return storage
        .call_once_and_store_result([] {
            return MemberKeys{py::str("id"), py::str("name"), py::str("real_name"), py::str("state"),
                              py::str("last_access")};
        })
        .get_stored();
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long days_from_civil(long long year, unsigned month, unsigned day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

// `int(moment.timestamp())`. A moment in UTC is worked out here, with Python's very arithmetic
// (its microseconds since the epoch divided by a million, correctly rounded, then truncated): the
// division rounds alike while the microseconds fit a double exactly, some 285 years around the
// epoch. Any other moment is asked.
py::int_ whole_seconds(py::handle moment) {
    PyObject *value = moment.ptr();
    if (PyDateTime_Check(value) && PyDateTime_DATE_GET_TZINFO(value) == PyDateTime_TimeZone_UTC) {
        long long days = days_from_civil(PyDateTime_GET_YEAR(value), PyDateTime_GET_MONTH(value),
                                         PyDateTime_GET_DAY(value));
        long long seconds = days * 86400 + PyDateTime_DATE_GET_HOUR(value) * 3600 +
                            PyDateTime_DATE_GET_MINUTE(value) * 60 + PyDateTime_DATE_GET_SECOND(value);
        long long micros = seconds * 1000000 + PyDateTime_DATE_GET_MICROSECOND(value);
        if (std::llabs(micros) < (1LL << 53)) {
            return py::int_(static_cast<long long>(std::trunc(static_cast<double>(micros) / 1e6)));
        }
    }
    return py::int_(moment.attr("timestamp")());
}

// One member entry of a group's user listing, from its value row.
py::dict info(py::handle row) {
    const MemberKeys &keys = member_keys();
    auto fields = py::reinterpret_borrow<py::tuple>(row);
    py::dict entry;
    entry[keys.id] = fields[1];
    entry[keys.name] = fields[2];
    entry[keys.real_name] = fields[3];
    entry[keys.state] = fields[4];
    entry[keys.last_access] = whole_seconds(fields[5]);
    return entry;
}

// The users of one member group, read once: their ids, unique by user, and each row by its id.
py::set read_member_users(py::handle member, py::dict &rows_by_id) {
    py::set ids;
    for (py::handle row : member_rows(member)) {
        py::object id = py::reinterpret_borrow<py::tuple>(row)[0];
        ids.add(id);
        rows_by_id[id] = row;
    }
    return ids;
}

// The users of a meta group, from its member groups: those of any member group when `meta_if_any`
// is set, else those of every one. Each member group's users are read once; an intersection that
// empties ends the walk before the remaining member groups are read. The running set holds user
// ids, so that its order is that of a set of the users themselves.
py::list meta_group_users(const py::object &meta_group) {
    py::object members = views::module_function(own, "get_groups_from_meta")(py::make_tuple(meta_group));
    py::dict rows_by_id;
    py::object running;
    for (py::handle member : members) {
        py::set member_users = read_member_users(member, rows_by_id);
        if (!running) {
            running = member_users;
        } else if (py::bool_(meta_group.attr("meta_if_any"))) {
            running.attr("update")(member_users);
        } else {
            running.attr("intersection_update")(member_users);
            if (py::len(running) == 0) {
                break;
            }
        }
    }
    // A meta group without member groups has no users.
    py::list rows;
    if (running) {
        for (py::handle id : running) {
            rows.append(rows_by_id[id]);
        }
    }
    return rows;
}

py::object get_users(py::object self, py::object, py::args, py::kwargs kwargs) {
    py::object group = views::find_record(self.attr("model"), kwargs);
    py::object users = py::bool_(group.attr("is_meta")) ? meta_group_users(group) : member_rows(group);
    py::list entries;
    for (py::handle user : users) {
        entries.append(info(user));
    }
    return views::answer(entries);
}

// A group's own pools; a meta group's member groups are not consulted.
py::object get_services_pools(py::object self, py::object, py::args, py::kwargs kwargs) {
    py::object group = views::find_record(self.attr("model"), kwargs);
    py::object pools = views::module_function(own, "get_pools_for_groups")(py::make_tuple(group));
    return views::answer(views::pool_entries(pools));
}

py::object list(py::object self, py::object request, py::args args, py::kwargs kwargs) {
    return views::inherited(own, self, "list")(request, *args, **kwargs);
}

}  // namespace

PYBIND11_MODULE(pellam, module) {
    py::options options;
    options.disable_function_signatures();

    // Every name the operations use is taken now, so that a missing one fails the load.
    platform();
    group_names();
    member_keys();
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) {
        throw py::error_already_set();
    }

    define_walk<GroupsFromMeta>(module, "_GroupsFromMeta", "get_groups_from_meta");
    define_walk<PoolsForGroups>(module, "_PoolsForGroups", "get_pools_for_groups");

    const char *const MANAGE = "AUTHENTICATOR_GROUP_MANAGE";
    const char *const VIEW = "AUTHENTICATOR_VIEW";
    views::build_class(
        module, own, "AuthGroupManagers", platform().ChildCommonViewSet, CLASS_DOC,
        {{"model", group_names().Group}, {"serializer_class", group_names().AuthGroupSerializer}},
        {
            views::hook("get_queryset", get_queryset),
            views::hook("get_serializer", views::domain_serializer),
            views::guarded("retrieve", MANAGE, RETRIEVE_DOC, retrieve),
            views::guarded("gui", MANAGE, nullptr, gui),
            views::hook("get_gui_params", get_gui_params),
            views::guarded("create", MANAGE, nullptr, create),
            views::hook("perform_create", views::store_creation),
            views::guarded("update", MANAGE, UPDATE_DOC, update),
            views::guarded("delete", MANAGE, DELETE_DOC, delete_group),
            views::guarded("get_types", MANAGE, TYPES_DOC, get_types, py::arg("self"), py::arg("request"),
                           py::arg("auth_uuid")),
            views::guarded("get_users", VIEW, USERS_DOC, get_users),
            views::guarded("get_services_pools", VIEW, POOLS_DOC, get_services_pools),
            views::guarded("list", VIEW, nullptr, list),
        });
}
