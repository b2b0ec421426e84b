// The styles of what the first screen does not draw (dialogs, forms, messages, empty states): loaded
// once it has been drawn, and with the first screen that needs them when that comes sooner.
import '@patternfly/patternfly/components/Alert/alert.css';
import '@patternfly/patternfly/components/Alert/alert-group.css';
import '@patternfly/patternfly/components/Backdrop/backdrop.css';
import '@patternfly/patternfly/components/EmptyState/empty-state.css';
import '@patternfly/patternfly/components/Form/form.css';
import '@patternfly/patternfly/components/FormControl/form-control.css';
import '@patternfly/patternfly/components/ModalBox/modal-box.css';
import 'virtual:styles-version-later.css';
