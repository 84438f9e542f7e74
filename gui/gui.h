#pragma once

// The whole window layer in one include.
#include "gui/alerts.h"
#include "gui/browse_source.h"
#include "gui/error_report.h"
#include "gui/form_def.h"
#include "gui/forms.h"
#include "gui/list_source.h"
#include "gui/procedures.h"
#include "gui/progress.h"
#include "gui/wait.h"
