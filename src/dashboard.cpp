// orbalt.api.webui.views.dashboard: the administration dashboard, counted afresh on every request.
#include "views_common.hpp"

namespace {

// ---- documentation texts --------------------------------------------------------------------

const char *const CLASS_DOC = "View to list dashboard data.";

// ---- names only the dashboard takes ---------------------------------------------------------

struct DashboardNames {
    // Filled by position in names(): the braces there must list the imports in this same order.
    // Since every field is a py::object, two swapped entries would still compile and only show up
    // as the wrong Python object at run time.
    py::object reverse;
    py::object getLogger;
    py::object UserService;
    py::object Provider;
    py::object Service;
    py::object User;
    py::object Group;
    py::object DeployedService;
    py::object DashboardSerializer;
};

// The imports run on the first call only, and later calls return a reference to the same stored
// struct. The module body makes that first call, so requests find the names already taken. If an
// import throws, nothing is stored and the exception reaches the caller.
const DashboardNames &names() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<DashboardNames> storage;
    return storage
        .call_once_and_store_result([] {
            return DashboardNames{
                views::import_name("django.urls", "reverse"),
                views::import_name("logging", "getLogger"),
                views::import_name("tolvan.models", "UserService"),
                views::import_name("tolvan.models", "Provider"),
                views::import_name("tolvan.models", "Service"),
                views::import_name("tolvan.models", "User"),
                views::import_name("tolvan.models", "Group"),
                views::import_name("tolvan.models", "DeployedService"),
                views::import_name("orbalt.api.webui.serializers", "DashboardSerializer"),
            };
        })
        .get_stored();
}

// ---- the module, kept once it has loaded -----------------------------------------------------

PYBIND11_CONSTINIT views::OwnSlot own;

// ---- the link mask --------------------------------------------------------------------------

py::object available_url(py::object url, py::object user, py::object perm) {
    // The answer is tested by Python truthiness, so has_perm need not return a strict bool. An
    // exception raised by the check is not caught here and ends the request.
    if (py::bool_(user.attr("has_perm")(perm))) {
        return url;
    }
    // Only the link is withheld: the card and its counts still go out to a user without the
    // permission.
    return py::str("#");
}

// ---- the counters ---------------------------------------------------------------------------

py::object rows_of(const py::object &model) { return model.attr("objects").attr("all")(); }

py::object count(const py::object &rows) { return rows.attr("count")(); }

// Carries the results of the four count_ functions to the cards and the chart. The fields start as
// null handles, so each must be assigned before it is read. The numbers stay Python objects, which
// go into the document without conversion.
struct Counters {
    py::object workplaces_total;
    py::object workplaces_assigned;
    py::object workplaces_cached;
    py::object workplaces_error;
    py::object providers_total;
    py::object providers_in_mantenance;
    py::object providers_active;
    py::object providers_templates;
    py::object pools_total;
    py::object pools_restrained;
    py::object pools_active;
    py::object domains_total;
    py::object domains_users;
    py::object domains_groups;
    py::object domains;  // every authentication domain, walked again by the users chart
};

void count_workplaces(Counters &counters) {
    py::object workplaces = rows_of(names().UserService);
    py::object usable = workplaces.attr("filter")(py::arg("state") = views::state("USABLE"));
    counters.workplaces_total = count(usable);
    // Assigned and cached split the usable rows by the same src_ip test, one excluding what the
    // other selects. With 10 usable rows of which 3 are cached, 7 are assigned. Change both
    // conditions together, or the two stop adding up to the total.
    counters.workplaces_assigned = count(usable.attr("exclude")(py::arg("src_ip") = ""));
    counters.workplaces_cached =
        count(workplaces.attr("filter")(py::arg("src_ip") = "", py::arg("state") = views::state("USABLE")));
    // A state__in lookup takes a collection, hence the tuple of one. The filter starts from all
    // workplaces and not from the usable ones, so this number is not a share of workplaces_total.
    py::object error_states = py::make_tuple(views::state("ERROR"));
    counters.workplaces_error = count(workplaces.attr("filter")(py::arg("state__in") = error_states));
}

// The maintenance state is asked of each loaded provider: the broker core owns its rule.
py::int_ providers_in_maintenance(const py::object &providers) {
    long in_maintenance = 0;
    // Walking the rows loads the providers themselves, unlike a count query, because the test is a
    // method call on each object. An exception from any one of them ends the whole count.
    for (py::handle provider : providers) {
        if (py::bool_(provider.attr("isInMaintenance")())) {
            ++in_maintenance;
        }
    }
    return py::int_(in_maintenance);
}

void count_providers(Counters &counters) {
    py::object providers = rows_of(names().Provider);
    counters.providers_total = count(providers);
    counters.providers_in_mantenance = providers_in_maintenance(providers);
    // Subtracted as Python objects, so both operands must already be set. With 5 providers and 2
    // in maintenance, 3 are active; no separate query decides what active means.
    counters.providers_active = counters.providers_total - counters.providers_in_mantenance;
    // Counts every Service row, including those whose provider is in maintenance.
    counters.providers_templates = count(rows_of(names().Service));
}

void count_pools(Counters &counters) {
    py::object pools = rows_of(names().DeployedService);
    counters.pools_total = count(pools);
    // Asked of the model class and not of the pools queryset above. The result is measured with
    // len(), so it only has to have a length.
    counters.pools_restrained = py::int_(py::len(names().DeployedService.attr("getRestraineds")()));
    counters.pools_active = count(pools.attr("filter")(py::arg("state") = views::state("ACTIVE")));
}

void count_domains(Counters &counters) {
    // The queryset is kept in the struct because the users chart needs the domains themselves
    // after the total has been taken.
    counters.domains = rows_of(views::shared().Authenticator);
    counters.domains_total = count(counters.domains);
    // Counted over the whole User table, not domain by domain. The same number serves the domains
    // card and the chart total.
    counters.domains_users = count(rows_of(names().User));
    counters.domains_groups = count(rows_of(names().Group));
}

// Each call fills its own fields and reads none of the others', so their order is free. All four
// must run before the struct is handed on.
Counters count_everything() {
    Counters counters;
    count_workplaces(counters);
    count_providers(counters);
    count_pools(counters);
    count_domains(counters);
    return counters;
}

// ---- the users chart ------------------------------------------------------------------------

py::object users_of(py::handle domain) { return domain.attr("users").attr("all")(); }

// One data point a domain, in the order the domains come, empty domains included. Each domain's
// users are counted while its point is made, one count query each.
py::list users_relchart_distribution(const py::object &domains) {
    py::list distribution;
    for (py::handle domain : domains) {
        // A fresh dict for each domain: the list holds references, so one reused dict would make
        // every point show the last domain. Domains with 4, 0 and 7 users give three points, and
        // two domains with equal names stay separate points.
        py::dict tpl;
        tpl["label"] = domain.attr("name");
        tpl["value"] = users_of(domain).attr("count")();
        distribution.append(tpl);
    }
    return distribution;
}

// ---- the document ---------------------------------------------------------------------------

py::dict notification(const char *name, const char *label, const py::object &count, const char *icon) {
    // The C strings become Python str objects decoded as UTF-8, so this source must stay UTF-8 for
    // the Russian labels to come out right.
    py::dict record;
    record["name"] = name;
    record["label"] = label;
    record["count"] = count;
    record["icon"] = icon;
    record["href"] = "";
    return record;
}

// The card links of one request, masked for its user by the link mask the module holds when the
// request builds its cards.
struct CardLinks {
    // Inside this struct the name hides the free function above, so url() calls the Python object
    // held here and not the C++ function directly.
    py::object available_url;
    py::object user;

    // The route is reversed for every card, also when the user's link is then masked.
    py::object url(const char *route_name, const char *permission_name) const {
        // reverse() runs before the mask is applied, so a route name missing from the URL
        // configuration raises for every user, whatever their permissions.
        return available_url(names().reverse(route_name), user, views::permission(permission_name));
    }
};

py::dict card(const char *label, const py::object &count, py::object url, const char *icon,
              std::initializer_list<py::dict> notifications) {
    py::dict record;
    record["label"] = label;
    record["count"] = count;
    record["url"] = std::move(url);
    record["icon"] = icon;
    py::list notification_list;
    // The list entries are const, so each dict is appended as a further reference to the same
    // object, not as a copy of its contents.
    for (const py::dict &entry : notifications) {
        notification_list.append(entry);
    }
    record["notifications"] = notification_list;
    return record;
}

// The order of the appends is the order of the cards in the answer. Nothing is counted here; the
// numbers come from the filled counters.
py::list aggregate_cards(const Counters &counters, const CardLinks &links) {
    py::list cards;
    cards.append(
        card("Рабочие места", counters.workplaces_total,
             links.url("admin2:workplaces", "DEPLOYED_SERVICE_VIEW"), "pficon pficon-virtual-machine",
             {
                 notification("assigned", "Назначенные рабочие места", counters.workplaces_assigned,
                              "pficon pficon-users"),
                 notification("cached", "Кешированные рабочие места", counters.workplaces_cached,
                              "fa fa-database"),
                 notification("error", "Ошибки", counters.workplaces_error, "pficon pficon-error-circle-o"),
             }));
    // Active and maintenance add up to this card's total, while templates counts services, a
    // different kind of row.
    cards.append(
        card("Поставщики ресурсов", counters.providers_total, links.url("admin2:providers", "PROVIDER_VIEW"),
             "pficon pficon-server-group",
             {
                 notification("active", "Активные", counters.providers_active, "pficon pficon-ok"),
                 notification("maintenance", "Техобслуживание", counters.providers_in_mantenance,
                              "pficon pficon-maintenance"),
                 notification("templates", "Шаблоны", counters.providers_templates, "pficon pficon-template"),
             }));
    // Shares its route and permission with the workplaces card, so both links are open or masked
    // together.
    cards.append(card("Фонды рабочих мест", counters.pools_total,
                      links.url("admin2:workplaces", "DEPLOYED_SERVICE_VIEW"), "pficon pficon-resource-pool",
                      {
                          notification("active", "Активные", counters.pools_active, "pficon pficon-ok"),
                          notification("restrained", "Ограниченные", counters.pools_restrained,
                                       "pficon pficon-warning-triangle-o"),
                      }));
    cards.append(
        card("Домены аутентификации", counters.domains_total,
             links.url("admin2:auth_domains", "AUTHENTICATOR_VIEW"), "fa fa-shield",
             {
                 notification("users", "Пользователи", counters.domains_users, "pficon pficon-users"),
                 notification("groups", "Группы", counters.domains_groups, "fa fa-object-group"),
             }));
    return cards;
}

py::dict users_chart(const py::object &users_total, py::list distribution) {
    py::dict description;
    description["line1"] = "&nbsp;";
    description["line2"] = "Всего";

    py::dict chart;
    chart["type"] = "relationships";
    chart["units"] = "";
    chart["title"] = "Всего";
    // The total comes from its own query and is not summed from the data points. The same object
    // is used again for the record's count below.
    chart["count"] = users_total;
    chart["data"] = std::move(distribution);

    py::dict record;
    record["id"] = "users";
    record["type"] = "single-metric";
    record["title"] = "Распределение пользователей";
    record["count"] = users_total;
    record["description"] = description;
    record["chart"] = chart;
    return record;
}

// ---- operations, in the order the class declares them ---------------------------------------

py::object get(py::object /*self*/, py::object request, py::object /*format*/) {
    Counters counters = count_everything();
    // Needs counters.domains, so the counting has to come first. The domains are loaded here, when
    // the loop walks them.
    py::list distribution = users_relchart_distribution(counters.domains);

    py::dict document;
    CardLinks links{views::module_function(own, "available_url"), request.attr("user")};
    document["aggregate_card"] = aggregate_cards(counters, links);
    py::list charts;
    charts.append(users_chart(counters.domains_users, std::move(distribution)));
    document["charts"] = charts;
    document["utilization_bar"] = py::dict();

    // The serializer gives validated_data only after is_valid() has been called, so the check must
    // stay ahead of the answer.
    py::object serializer = names().DashboardSerializer(py::arg("data") = document);
    if (!py::bool_(serializer.attr("is_valid")(true))) {
        names().getLogger().attr("error")("Not validate dashboard data");
    }
    // The answer is built from the validated data, not from the document, so a new document key
    // also needs a field in DashboardSerializer to reach the client.
    return views::answer(serializer.attr("validated_data"));
}

}  // namespace

PYBIND11_MODULE(dashboard, module) {
    py::options options;
    options.disable_function_signatures();

    // get() looks this function up on the module by name for each request, so the exported name
    // must match the string used there.
    module.def("available_url", &available_url, py::arg("url"), py::arg("user"), py::arg("perm"));

    // Every name the request uses is taken now, so that a missing one fails the load.
    views::shared();
    names();

    py::object api_view = views::import_name("rest_framework.views", "APIView");
    py::list permission_classes;
    // The REST framework checks these classes before it calls the handler, so a refused request
    // never starts the counting.
    permission_classes.append(views::import_name("orbalt.api.permissions", "AccessPermission"));

    views::build_class(module, own, "Dashboard", api_view, CLASS_DOC,
                       {{"permission_classes", permission_classes}},
                       {
                           views::hook("get", get, py::arg("request"), py::arg("format") = py::none()),
                       });
}
