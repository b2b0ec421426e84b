"""The pages of the administration front end that the dashboard cards link to."""

from django.http import HttpResponse
from django.urls import path

app_name = "admin2"


def front_end_page(title):
    def page(request):
        return HttpResponse(
            "<!doctype html><title>%s</title><p>This page belongs to the administration front end.</p>" % title
        )

    return page


urlpatterns = [
    path("workplaces/", front_end_page("Workplaces"), name="workplaces"),
    path("providers/", front_end_page("Providers"), name="providers"),
    path("auth-domains/", front_end_page("Authentication domains"), name="auth_domains"),
]
