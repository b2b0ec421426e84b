// The captions the API sends in Russian whatever the language asked for (the dashboard's cards and
// chart, the kinds of group, a few refusals), in English: shown in place of the Russian text when
// the page speaks English. A caption missing here is shown as the API sends it.
export const english: Record<string, string> = {
  'Рабочие места': 'Workplaces',
  'Назначенные рабочие места': 'Assigned workplaces',
  'Кешированные рабочие места': 'Cached workplaces',
  Ошибки: 'Errors',
  'Поставщики ресурсов': 'Resource providers',
  Активные: 'Active',
  Техобслуживание: 'Maintenance',
  Шаблоны: 'Templates',
  'Фонды рабочих мест': 'Workplace pools',
  Ограниченные: 'Restrained',
  'Домены аутентификации': 'Authentication domains',
  Пользователи: 'Users',
  Группы: 'Groups',
  Всего: 'Total',
  'Распределение пользователей': 'Users per authentication domain',
  Группа: 'Group',
  Метагруппа: 'Meta group',
  'Удаление своего аккаунта невозможно': 'You cannot delete your own account.',
};
