// The themed widget layer, all in one include.
//
// How the files fit together:
//   options.h      option values given by name (colours, fonts, commands, ...)
//   theme.h        appearance mode, the "blue" colour table, widget/window scaling
//   draw.h         smooth rounded boxes: anti-aliased corner images + rectangles
//   widget.h       the base: Tk path, handle, geometry managers, bindings, registry
//   box_widget.h   widgets that draw a rounded box on their `_canvas`
//   frame.h label.h button.h entry.h textbox.h scrollbar.h scrollable_frame.h
//   option_menu.h check_box.h progress_bar.h image.h font.h window.h: the widgets
#pragma once

#include "ctk/button.h"
#include "ctk/check_box.h"
#include "ctk/entry.h"
#include "ctk/font.h"
#include "ctk/frame.h"
#include "ctk/image.h"
#include "ctk/label.h"
#include "ctk/option_menu.h"
#include "ctk/options.h"
#include "ctk/progress_bar.h"
#include "ctk/scrollable_frame.h"
#include "ctk/scrollbar.h"
#include "ctk/textbox.h"
#include "ctk/appearance.h"
#include "ctk/theme.h"
#include "ctk/widget.h"
#include "ctk/window.h"
