// orbalt.api.webui.views.pellam: the groups of one authentication domain.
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

// ---- group walks ----------------------------------------------------------------------------

// Shared by both walks: the given groups are not touched until the first element is asked for.
class GroupWalk {
  public:
    explicit GroupWalk(py::object groups) : groups_(std::move(groups)) {}

  protected:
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

    void walk_relation(const py::object &relation) { inner_ = py::iter(relation.attr("all")()); }

  private:
    py::object groups_;
    py::object group_iterator_;
    py::object inner_;
};

// The plain groups that the given groups stand for: a meta group by its member groups, one level deep.
class GroupsFromMeta : public GroupWalk {
  public:
    using GroupWalk::GroupWalk;

    py::object next() {
        for (;;) {
            if (py::object member = next_inner()) {
                return member;
            }
            py::object group = next_group();
            if (!group) {
                throw py::stop_iteration();
            }
            if (!py::bool_(group.attr("is_meta"))) {
                return group;
            }
            walk_relation(group.attr("groups"));
        }
    }
};

// The service pools assigned to the given groups, group after group, repeats kept.
class PoolsForGroups : public GroupWalk {
  public:
    using GroupWalk::GroupWalk;

    py::object next() {
        for (;;) {
            if (py::object pool = next_inner()) {
                return pool;
            }
            py::object group = next_group();
            if (!group) {
                throw py::stop_iteration();
            }
            walk_relation(group.attr("deployedServices"));
        }
    }
};

template <typename Walk>
void define_walk(py::module_ &module, const char *class_name, const char *function_name) {
    py::class_<Walk>(module, class_name)
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Walk::next);
    module.def(function_name, [](py::object groups) { return Walk(std::move(groups)); }, py::arg("groups"));
}

// ---- the class, kept for the operations that reach inherited ones ---------------------------

PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<py::object> view_class_slot;

py::object view_class() { return view_class_slot.get_stored(); }

// ---- operations, in the order the class declares them ---------------------------------------

// The domain's groups, plain and meta, narrowed by the search text; not yet evaluated.
py::object get_queryset(py::object self) {
    py::object domain = views::find_domain(views::lowered_arg(views::route_args_of(self), "auth_uuid"));
    py::object groups = domain.attr("groups").attr("all")();
    return views::search_rows(groups, views::search_text(self), {"name", "comments"});
}

py::object get_serializer(py::object self, py::args args, py::kwargs kwargs) {
    return views::domain_serializer(self, std::move(args), std::move(kwargs));
}

py::object retrieve(py::object self, py::object request, py::args, py::kwargs kwargs) {
    py::object group = views::find_record(self.attr("model"), kwargs);
    py::object serializer = self.attr("get_serializer")(group, py::arg("context") = views::request_context(request));
    py::object data = serializer.attr("data");
    views::record_event(request, views::model_name(self), views::data_value(data, "id"),
                        views::data_value(data, "type"), views::data_value(data, "name"), "READ_ACTION");
    return views::answer(data);
}

py::object list(py::object self, py::object request, py::args args, py::kwargs kwargs) {
    return views::inherited(view_class(), self, "list")(request, *args, **kwargs);
}

}  // namespace

PYBIND11_MODULE(pellam, module) {
    py::options options;
    options.disable_function_signatures();

    define_walk<GroupsFromMeta>(module, "GroupsFromMeta", "get_groups_from_meta");
    define_walk<PoolsForGroups>(module, "PoolsForGroups", "get_pools_for_groups");

    py::object group_class = views::import_name("tolvan.models", "Group");
    py::object serializer_class = views::import_name("orbalt.api.webui.serializers", "AuthGroupSerializer");

    py::object cls = views::build_class(
        module, "AuthGroupManagers", platform().ChildCommonViewSet, CLASS_DOC,
        {{"model", group_class}, {"serializer_class", serializer_class}},
        {
            views::hook("get_queryset", get_queryset),
            views::hook("get_serializer", get_serializer),
            views::guarded("retrieve", "AUTHENTICATOR_GROUP_MANAGE", RETRIEVE_DOC, retrieve),
            views::guarded("list", "AUTHENTICATOR_VIEW", nullptr, list),
        });
    view_class_slot.call_once_and_store_result([&] { return cls; });
}
