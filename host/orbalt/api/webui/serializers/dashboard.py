"""The dashboard document: four aggregate cards, the users chart and the utilization bar."""

from rest_framework import serializers


def text(**kwargs):
    """A text of the document, kept exactly as the view built it (domain names keep their blanks)."""
    return serializers.CharField(trim_whitespace=False, **kwargs)


class NotificationSerializer(serializers.Serializer):
    """One sub-counter of a card."""

    name = text()
    label = text()
    count = serializers.IntegerField()
    icon = text()
    href = text(allow_blank=True)


class AggregateCardSerializer(serializers.Serializer):
    """One card: a main counter, the link to its objects' page ("#" when masked), its sub-counters."""

    label = text()
    count = serializers.IntegerField()
    url = text()
    icon = text()
    notifications = NotificationSerializer(many=True, allow_empty=True)


class DataPointSerializer(serializers.Serializer):
    label = text(allow_blank=True)
    value = serializers.IntegerField()


class ChartDescriptionSerializer(serializers.Serializer):
    line1 = text()
    line2 = text()


class ChartSerializer(serializers.Serializer):
    type = text()
    units = text(allow_blank=True)
    title = text()
    count = serializers.IntegerField()
    data = DataPointSerializer(many=True, allow_empty=True)


class ChartRecordSerializer(serializers.Serializer):
    """One dashboard tile holding a chart."""

    id = text()
    type = text()
    title = text()
    count = serializers.IntegerField()
    description = ChartDescriptionSerializer()
    chart = ChartSerializer()


class DashboardSerializer(serializers.Serializer):
    aggregate_card = AggregateCardSerializer(many=True)
    charts = ChartRecordSerializer(many=True)
    utilization_bar = serializers.DictField()

    def is_valid(self, raise_exception=False):
        """DRF's validation; the dashboard view passes the raise-on-error flag by position."""
        return super().is_valid(raise_exception=raise_exception)
