// orbalt.api.webui.views.varnel: the users of one authentication domain.
#include <string>

#include "views_common.hpp"

namespace {

using views::platform;

// ---- documentation texts --------------------------------------------------------------------

const char *const CLASS_DOC =
    "list:\n"
    "Список всех доступных пользователей домена аутентификации.\n"
    "\n"
    "create:\n"
    "Создание пользователей домена аутентификации.\n"
    "Для просмотра доступных типов домена аутентификации обратитесь по следующему пути: "
    "/api/webui/authenticatiors/[uuid]/groups/types\n"
    "\n"
    "gui:\n"
    "Спецификация полей GUI определенного типа для пользователя домена аутентификации.";

const char *const RETRIEVE_DOC = "Получить информацию о пользователее домена аутентификации.";
const char *const UPDATE_DOC = "Обновить пользователя домена аутентификации.";
const char *const DELETE_DOC = "Удалить пользователя домена аутентификации.";
const char *const GET_TYPES_DOC = "Получение списка доступных типов пользователй домена аутентификации.";
const char *const GET_SERVICES_POOLS_DOC = "Получение списка рабочих мест пользователя.";
const char *const GET_USER_SERVICES_DOC = "Получение списка ассоциированных машин для пользователя.";
const char *const GET_LOGS_DOC = "Получение журнала.";
const char *const CREATE_DOC = "Добавление пользователя в домен аутентификации.";
const char *const LIST_DOC = "Получение списка пользователей домена аутентификации";
const char *const GUI_DOC = "Генерация описания для графического интерфейса";

// ---- names only the user screen takes -------------------------------------------------------

struct UserViewNames {
    py::object User;
    py::object AuthUserSerializer;
    py::object AssignedUserServiceSerializer;
    py::object LogSerializer;
    py::object UsersUI;
    py::object remove_field;
    py::object getLogs;
    py::object ResponseError;
    py::object higher_rights_refusal;
    py::object own_account_refusal;
    py::object status_refusal;
    py::object grant_refusal;
    py::object own_deletion_refusal;
};

const UserViewNames &user_names() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<UserViewNames> storage;
    return storage
        .call_once_and_store_result([] {
            const char *serializers = "orbalt.api.webui.serializers";
            return UserViewNames{
                views::import_name("tolvan.models", "User"),
                views::import_name(serializers, "AuthUserSerializer"),
                views::import_name(serializers, "AssignedUserServiceSerializer"),
                views::import_name(serializers, "LogSerializer"),
                views::import_name("orbalt.rest.helpers", "UsersUI"),
                views::import_name("orbalt.rest.helpers", "remove_field"),
                views::import_name("tolvan.core.util.log", "getLogs"),
                views::import_name("tolvan.REST", "ResponseError"),
                views::import_name("orbalt.rights", "higher_rights_refusal"),
                views::import_name("orbalt.rights", "own_account_refusal"),
                views::import_name("orbalt.rights", "status_refusal"),
                views::import_name("orbalt.rights", "grant_refusal"),
                views::import_name("orbalt.rights", "own_deletion_refusal"),
            };
        })
        .get_stored();
}

// ---- the module and its class, kept once it has loaded ---------------------------------------

PYBIND11_CONSTINIT views::OwnSlot own;

// ---- the rights rules of a user change (orbalt.rights) --------------------------------------

bool is_true_itself(const py::object &value) { return value.is(py::bool_(true)); }

py::object roles_right(const py::object &operator_user) {
    return operator_user.attr("has_perm")(views::permission("USER_ROLES_MANAGE"));
}

// The refusal answer for a message of the rights rules, or a null object for None.
py::object refusal_or_null(const py::object &message) {
    return message.is_none() ? py::object() : views::message_answer(message, platform().HTTP_403_FORBIDDEN);
}

// Why a creation with `body` is refused, or a null object.
py::object creation_refusal(const py::object &operator_user, const py::object &body) {
    const UserViewNames &names = user_names();
    if (py::object refused = refusal_or_null(names.status_refusal(operator_user, body))) {
        return refused;
    }
    return refusal_or_null(names.grant_refusal(operator_user, body));
}

// Why a change of `target` with `body` is refused, or a null object.
py::object change_refusal(const py::object &operator_user, const py::object &target, const py::object &body) {
    const UserViewNames &names = user_names();
    if (py::object refused = refusal_or_null(names.higher_rights_refusal(operator_user, target))) {
        return refused;
    }
    if (py::object refused = refusal_or_null(names.own_account_refusal(operator_user, target, body))) {
        return refused;
    }
    if (py::object refused = refusal_or_null(names.status_refusal(operator_user, body, target))) {
        return refused;
    }
    return refusal_or_null(names.grant_refusal(operator_user, body, target));
}

// Why a deletion of `target` is refused, or a null object.
py::object deletion_refusal(const py::object &operator_user, const py::object &target) {
    const UserViewNames &names = user_names();
    if (py::object refused = refusal_or_null(names.higher_rights_refusal(operator_user, target))) {
        return refused;
    }
    return refusal_or_null(names.own_deletion_refusal(operator_user, target));
}

// The user whose log is asked for; any ordinary lookup error becomes the broker's ResponseError
// with the error's text.
py::object logged_user(const py::object &view, const py::dict &route_args) {
    try {
        return views::find_record(view.attr("model"), route_args);
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
        std::string text = py::str(error.value());
        py::raise_from(error, user_names().ResponseError.ptr(), text.c_str());
        throw py::error_already_set();
    }
}

// ---- operations, in the order the class declares them ---------------------------------------

// The domain's users, narrowed by the search text; not yet evaluated.
py::object get_queryset(py::object self) {
    py::object domain = views::route_domain(self);
    py::object users = domain.attr("users").attr("all")();
    return views::search_rows(users, views::search_text(self), {"name", "real_name", "comments"});
}

py::object retrieve(py::object self, py::object request, py::args, py::kwargs kwargs) {
    py::object user = views::find_record(self.attr("model"), kwargs);
    py::object serializer =
        self.attr("get_serializer")(user, py::arg("context") = views::request_context(request));
    py::object data = serializer.attr("data");
    views::record_event(request, views::model_name(self), views::data_value(data, "id"), py::str(""),
                        views::data_value(data, "name"), platform().READ_ACTION);
    return views::answer(data);
}

// The user form without the fields the operator may not set; a missing flag counts as true.
py::object get_gui_params(py::object, py::kwargs kwargs) {
    const UserViewNames &names = user_names();
    py::object domain = views::find_domain(views::lowered_arg(kwargs, "auth_uuid"));
    py::object form = names.UsersUI(platform().getTempEnv(), domain);
    py::object description = names.UsersUI.attr("guiDescription")(form);
    if (!py::bool_(kwargs.attr("get")("manage_superadmins", true))) {
        description = names.remove_field(description, "is_admin");
    }
    if (!py::bool_(kwargs.attr("get")("manage_roles", true))) {
        description = names.remove_field(description, "roles");
    }
    return description;
}

// A change or deletion is refused on the user as read, before it takes any lock; once allowed, it
// locks the user and asks again of the locked row, which a change committed in between may have
// given rights beyond the operator's.
template <typename Refusal>
py::object locked_unless_refused(const py::object &view, py::object &target, Refusal &&refusal_of) {
    if (py::object refused = refusal_of(target)) {
        return refused;
    }
    target = views::locked(view, target);
    return refusal_of(target);
}

py::object update(py::object self, py::object request, py::args, py::kwargs kwargs) {
    py::object target = views::find_record(self.attr("model"), kwargs);
    py::object operator_user = request.attr("user");
    py::object body = request.attr("data");
    auto refusal_of = [&](const py::object &user) { return change_refusal(operator_user, user, body); };
    if (py::object refused = locked_unless_refused(self, target, refusal_of)) {
        return refused;
    }
    return views::store_change(self, request, target);
}

py::object delete_user(py::object self, py::object request, py::args, py::kwargs kwargs) {
    py::object target = views::find_record(self.attr("model"), kwargs);
    py::object operator_user = request.attr("user");
    auto refusal_of = [&](const py::object &user) { return deletion_refusal(operator_user, user); };
    if (py::object refused = locked_unless_refused(self, target, refusal_of)) {
        return refused;
    }
    return views::delete_record(self, request, target, py::str(""));
}

py::object get_types(py::object, py::object, py::object) { return views::answer(py::list()); }

// The pools of the user's groups, group after group, repeats kept.
py::object get_services_pools(py::object self, py::object, py::args, py::kwargs kwargs) {
    py::object user = views::find_record(self.attr("model"), kwargs);
    py::object groups = user.attr("get_pellam")().attr("all")();
    py::object pools = views::module_function(own, "get_pools_for_groups")(groups);
    return views::answer(views::pool_entries(pools));
}

// The user's services that are ready for use, each with the name and uuid of its pool.
py::object get_user_services(py::object self, py::object, py::args, py::kwargs kwargs) {
    const UserViewNames &names = user_names();
    py::object user = views::find_record(self.attr("model"), kwargs);
    // The pools come with the services, so that naming a service's pool costs no query of its own.
    py::object usable = user.attr("userServices")
                            .attr("filter")(py::arg("state") = views::state("USABLE"))
                            .attr("select_related")("deployed_service");
    py::list entries;
    for (py::handle service : usable) {
        py::object entry = names.AssignedUserServiceSerializer(service).attr("data");
        py::object pool = service.attr("deployed_service");
        entry["pool"] = pool.attr("name");
        entry["pool_id"] = pool.attr("uuid");
        entries.append(entry);
    }
    return views::answer(entries);
}

py::object get_logs(py::object self, py::object, py::args, py::kwargs kwargs) {
    const UserViewNames &names = user_names();
    py::object user = logged_user(self, kwargs);
    py::object serializer = names.LogSerializer(names.getLogs(user), py::arg("many") = true);
    return views::answer(serializer.attr("data"));
}

py::object create(py::object self, py::object request, py::args args, py::kwargs kwargs) {
    if (py::object refused = creation_refusal(request.attr("user"), request.attr("data"))) {
        return refused;
    }
    return views::inherited(own, self, "create")(request, *args, **kwargs);
}

py::object list(py::object self, py::object request, py::args args, py::kwargs kwargs) {
    return views::inherited(own, self, "list")(request, *args, **kwargs);
}

// The inherited form answer, told what the operator may grant.
py::object gui(py::object self, py::object request, py::args args, py::kwargs kwargs) {
    py::object operator_user = request.attr("user");
    kwargs["manage_superadmins"] = is_true_itself(operator_user.attr("is_superuser"));
    kwargs["manage_roles"] = is_true_itself(roles_right(operator_user));
    return views::inherited(own, self, "gui")(request, *args, **kwargs);
}

}  // namespace

PYBIND11_MODULE(varnel, module) {
    py::options options;
    options.disable_function_signatures();

    // Every name the operations use is taken now, so that a missing one fails the load. Taking the
    // group module's function loads that module first when it is not loaded yet.
    platform();
    const UserViewNames &names = user_names();
    module.attr("get_pools_for_groups") =
        views::import_name("orbalt.api.webui.views.pellam", "get_pools_for_groups");

    views::build_class(module, own, "AuthUserManagers", platform().ChildCommonViewSet, CLASS_DOC,
                       {{"model", names.User}, {"serializer_class", names.AuthUserSerializer}},
                       {
                           views::hook("get_queryset", get_queryset),
                           views::hook("get_serializer", views::domain_serializer),
                           views::guarded("retrieve", "AUTHENTICATOR_VIEW", RETRIEVE_DOC, retrieve),
                           views::hook("get_gui_params", get_gui_params),
                           views::hook("perform_create", views::store_creation),
                           views::guarded("update", "AUTHENTICATOR_USER_MANAGE", UPDATE_DOC, update),
                           views::guarded("delete", "AUTHENTICATOR_USER_MANAGE", DELETE_DOC, delete_user),
                           views::guarded("get_types", "AUTHENTICATOR_USER_MANAGE", GET_TYPES_DOC, get_types,
                                          py::arg("self"), py::arg("request"), py::arg("auth_uuid")),
                           views::guarded("get_services_pools", "AUTHENTICATOR_VIEW", GET_SERVICES_POOLS_DOC,
                                          get_services_pools),
                           views::guarded("get_user_services", "AUTHENTICATOR_VIEW", GET_USER_SERVICES_DOC,
                                          get_user_services),
                           views::guarded("get_logs", "AUTHENTICATOR_VIEW", GET_LOGS_DOC, get_logs),
                           views::guarded("create", "AUTHENTICATOR_USER_MANAGE", CREATE_DOC, create),
                           views::guarded("list", "AUTHENTICATOR_VIEW", LIST_DOC, list),
                           views::guarded("gui", "AUTHENTICATOR_USER_MANAGE", GUI_DOC, gui),
                       });
}
